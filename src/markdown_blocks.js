// Markdown to HTML in top-level blocks, byte-identical to one marked.parse of
// the whole text.
//
// Why: the block lexer runs each tokenizer's expression on the rest of the
// document. Several of them (hr, blockquote, html, table, lheading) hold a
// counted group such as (?:-[\t ]*){3,}, and this engine's expression compiler
// then gives up the start-of-input anchor and tries every position of the rest
// before failing. Each block therefore costs time proportional to what follows
// it, and a whole document costs time quadratic in its size (300 KB: seconds;
// 5 MB: never). Feeding marked's own lexer one stretch of blocks at a time keeps
// each failing attempt within that stretch; the tokens, the link definitions
// (kept document-global in the one lexer) and the parser are marked's own.
//
// A cut is made only at the start of a line L where
//   - the line before L is empty (exactly "", so no whitespace-only line that a
//     paragraph or a tab rule might treat as content),
//   - L is not empty and does not start with a blank or a tab (nothing indented
//     can continue a list item or an indented code block across the cut),
//   - L does not start like a list item (a list goes on across empty lines with
//     its next item, and its looseness depends on them),
//   - no construct that can run across empty lines and started before L reaches
//     past L: fenced code, HTML blocks of the kinds that end at a marker (script,
//     pre, style, textarea, comment, processing instruction, declaration,
//     CDATA) and link reference definitions (a quoted or parenthesised title
//     may hold empty lines). Their extents are taken from marked's own rules,
//     or found the way those rules find them, at every line that could open
//     one, whether or not it really does: a false opener only costs a cut.
// Every other block (paragraph, heading, setext heading, table, quote, list,
// other HTML blocks, indented code) ends at an empty line followed by such an L.
(function (root) {
  'use strict';

  const LIST_ITEM_START = /^(?:[*+-]|\d{1,9}[.)])(?:[ \t]|$)/;
  const FENCE_OPEN = /^ {0,3}(?:`{3,}(?=[^`\n]*(?:\n|$))|~{3,})/;
  const DEF_OPEN = /^ {0,3}\[/;
  const LIST_ITEM_OPEN = /^ {0,3}(?:[*+-]|\d{1,9}[.)])(?:[ \t]|$)/;
  const HTML_LINE = /^ {0,3}</;
  const SETEXT_UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/;
  const HTML_MARKER_OPEN = /^ {0,3}(?:<(script|pre|style|textarea)[\s>]|(<!--)|(<\?)|(<!\[CDATA\[)|(<![A-Za-z]))/i;

  // Text of [start, end) of the line beginning at start, plus its newline.
  function lineAt(src, start) {
    const nl = src.indexOf('\n', start);
    return nl < 0 ? src.slice(start) : src.slice(start, nl + 1);
  }

  // End of an HTML block of the marker kinds opened at q, found as marked's
  // rule finds it: the first end marker after the opener, the rest of that line
  // and the following newlines; the end of the text when there is no marker.
  function htmlMarkerBlockEnd(src, q, m) {
    let end;
    const from = q + m[0].length;
    if (m[1]) {
      end = new RegExp('</' + m[1] + '>', 'gi');
    } else if (m[2]) {
      // "<!-->" and "<!--->" close at once.
      const after = src.slice(from, from + 2);
      if (after[0] === '>' || after === '->') return lineEndWithNewlines(src, from);
      end = /-->/g;
    } else if (m[3]) {
      end = /\?>/g;
    } else if (m[4]) {
      end = /\]\]>/g;
    } else {
      end = />/g;
    }
    end.lastIndex = from;
    const hit = end.exec(src);
    if (!hit) return src.length;
    return lineEndWithNewlines(src, hit.index + hit[0].length);
  }

  function lineEndWithNewlines(src, pos) {
    let nl = src.indexOf('\n', pos);
    if (nl < 0) return src.length;
    while (nl < src.length && src[nl] === '\n') nl++;
    return nl;
  }

  // Offsets where the text may be cut, ascending. minChunk merges stretches
  // shorter than that many characters into the next one.
  //
  // A fence line is taken as a real opener (and the lines up to its closer are
  // skipped) only where nothing else can hold it: outside every extent found so
  // far, outside a possible HTML block (from a line starting with "<" to the
  // next empty line) and, when indented, outside a possible list. Elsewhere it
  // may be an opener or not, so its extent as an opener is kept and the lines
  // after it are still examined.
  function findCuts(src, blockRules, minChunk) {
    const cuts = [];
    let reach = 0;
    let lastCut = 0;
    let prevEmpty = false;
    let inList = false;
    let inHtml = false;
    let pos = 0;
    while (pos < src.length) {
      const line = lineAt(src, pos);
      const body = line.endsWith('\n') ? line.slice(0, -1) : line;
      const boundary = prevEmpty && body !== '' && body[0] !== ' ' && body[0] !== '\t' &&
        !LIST_ITEM_START.test(body);
      if (boundary) {
        inList = false;
        if (reach <= pos && pos - lastCut >= minChunk) {
          cuts.push(pos);
          lastCut = pos;
        }
      }
      if (body === '') inHtml = false;
      if (LIST_ITEM_OPEN.test(body)) inList = true;
      let next = pos + line.length;
      if (FENCE_OPEN.test(body)) {
        const m = blockRules.fences.exec(src.slice(pos));
        const end = m ? pos + m[0].length : src.length;
        const certain = reach <= pos && !inHtml && (!inList || body[0] !== ' ');
        reach = Math.max(reach, end);
        if (certain) {
          // Lines inside a real fence open nothing; go on after its closer.
          next = end < src.length ? src.indexOf('\n', end) + 1 || src.length : src.length;
          if (next <= pos) next = pos + line.length;
          prevEmpty = false;
          pos = next;
          continue;
        }
      } else if (DEF_OPEN.test(body)) {
        const m = blockRules.def.exec(src.slice(pos));
        if (m) reach = Math.max(reach, pos + m[0].length);
      } else {
        const m = HTML_MARKER_OPEN.exec(line);
        if (m) reach = Math.max(reach, htmlMarkerBlockEnd(src, pos, m));
        if (HTML_LINE.test(body)) inHtml = true;
      }
      prevEmpty = body === '';
      pos = next;
    }
    return cuts;
  }

  // Lines after the first of src, up to the first blank one.
  function mayBeSetext(src) {
    let i = src.indexOf('\n');
    while (i >= 0) {
      const j = src.indexOf('\n', i + 1);
      const line = j < 0 ? src.slice(i + 1) : src.slice(i + 1, j);
      if (SETEXT_UNDERLINE.test(line)) return true;
      if (j >= 0 && /^\s*$/.test(line)) return false;
      i = j;
    }
    return false;
  }

  function secondLine(src) {
    const i = src.indexOf('\n');
    if (i < 0) return null;
    const j = src.indexOf('\n', i + 1);
    return j < 0 ? src.slice(i + 1) : src.slice(i + 1, j);
  }

  // A tokenizer of marked's own whose slow rules are asked only when their
  // expression could match at the start of src. Each guard is a necessary
  // condition of its rule's expression, so an unasked rule is one that would
  // have answered "no match" (undefined) after trying every position of src.
  function guardedTokenizer(marked) {
    const tokenizer = new marked.Tokenizer();
    const guard = (name, mayMatch) => {
      const rule = tokenizer[name];
      tokenizer[name] = function (src) {
        return mayMatch(src) ? rule.call(this, src) : undefined;
      };
    };
    guard('hr', (src) => /^ {0,3}[-_*]/.test(src));
    guard('blockquote', (src) => /^ {0,3}>/.test(src));
    guard('html', (src) => /^ {0,3}</.test(src));
    guard('table', (src) => {
      const line = secondLine(src);
      return line !== null && /^ {0,3}(?:\| *)?:?-/.test(line);
    });
    guard('lheading', mayBeSetext);
    return tokenizer;
  }

  function blockLexer(marked) {
    return new marked.Lexer({ ...marked.defaults, tokenizer: guardedTokenizer(marked) });
  }

  // What Lexer.lex does to the text before lexing.
  function normalizeNewlines(markdown) {
    return markdown.replace(/\r\n|\r/g, '\n');
  }

  // Whether marked is still as loaded: no hooks, extensions or async mode,
  // which could make a block's HTML depend on more than the tokens.
  function markedIsPlain(marked) {
    const d = marked.defaults;
    return !(d.hooks || d.async || d.walkTokens || d.extensions);
  }

  // Block tokens of src, one stretch between cuts at a time, into the lexer.
  function lexBlocks(lexer, src, cuts) {
    let start = 0;
    for (const cut of cuts) {
      lexer.blockTokens(src.slice(start, cut), lexer.tokens);
      start = cut;
    }
    lexer.blockTokens(src.slice(start), lexer.tokens);
  }

  // Inline tokens of every queued block, in order, as Lexer.lex does last.
  function lexInline(lexer) {
    for (let i = 0; i < lexer.inlineQueue.length; i++) {
      const next = lexer.inlineQueue[i];
      lexer.inlineTokens(next.src, next.tokens);
    }
    lexer.inlineQueue = [];
  }

  // The same HTML as marked.parse(markdown) with marked's current defaults.
  // options.minChunk (default 256) is the least stretch handed to the lexer.
  function parseMarkdownInBlocks(markdown, options) {
    const marked = root.marked;
    if (typeof markdown !== 'string' || !markedIsPlain(marked)) return marked.parse(markdown);
    const minChunk = options && options.minChunk !== undefined ? options.minChunk : 256;
    const lexer = blockLexer(marked);
    const src = normalizeNewlines(markdown);
    lexBlocks(lexer, src, findCuts(src, lexer.tokenizer.rules.block, minChunk));
    lexInline(lexer);
    return marked.Parser.parse(lexer.tokens);
  }

  // ------------------------------------------------------------ in ranges
  //
  // The same conversion split into consecutive ranges of stretches that can
  // be converted side by side (in workers), in two rounds:
  //   1. lexRange: each range's block tokens; linksOf answers the link
  //      definitions it found. A definition anywhere counts for the whole
  //      document and the first one of a label wins, so the ranges' lists
  //      are merged in document order (mergeLinks).
  //   2. finishRange: each range's inline tokens with the merged definitions,
  //      then its HTML. The inline lexer carries two flags from one block to
  //      the next (inside an <a> tag, inside a raw <pre>/<code>/<kbd>/<script>
  //      tag); a range starts from the flags the range before it ended with.
  //      Ranges are run with both flags off and the few whose real start
  //      differs are run again (finishRange answers the flags it ended with).
  // The HTML of the ranges, joined in order, is the document's HTML: a cut
  // falls after an empty line, where the block lexer never merges the next
  // block into the one before (the block before is then not a paragraph or
  // text block), and the parser renders top-level tokens one by one.

  const START_FLAGS = Object.freeze({ inLink: false, inRawBlock: false });

  // The ranges of markdown, at most `count` of them and none shorter than
  // options.minRange characters (default 64 KiB) unless there is one; null
  // when marked is not plain.
  function planRanges(markdown, count, options) {
    const marked = root.marked;
    if (typeof markdown !== 'string' || !markedIsPlain(marked)) return null;
    const minChunk = options && options.minChunk !== undefined ? options.minChunk : 256;
    const minRange = options && options.minRange !== undefined ? options.minRange : 65536;
    const src = normalizeNewlines(markdown);
    const want = Math.max(1, Math.min(count, Math.floor(src.length / Math.max(1, minRange))));
    const cuts = findCuts(src, blockLexer(marked).tokenizer.rules.block, minChunk);
    const ranges = [];
    let start = 0;
    let local = [];
    for (const cut of cuts) {
      const goal = Math.round((src.length * (ranges.length + 1)) / want);
      if (ranges.length < want - 1 && cut >= goal && cut - start >= minRange) {
        ranges.push({ text: src.slice(start, cut), cuts: local });
        start = cut;
        local = [];
      } else {
        local.push(cut - start);
      }
    }
    ranges.push({ text: src.slice(start), cuts: local });
    return ranges;
  }

  // Round 1 for one range: a lexer holding its block tokens.
  function lexRange(range) {
    const lexer = blockLexer(root.marked);
    lexBlocks(lexer, range.text, range.cuts);
    return lexer;
  }

  // The link definitions a lexer holds, as [label, {href, title}] pairs.
  function linksOf(lexer) {
    return Object.keys(lexer.tokens.links).map((label) => [label, lexer.tokens.links[label]]);
  }

  // The ranges' definitions in document order, the first of a label kept.
  function mergeLinks(lists) {
    const seen = new Set();
    const merged = [];
    for (const list of lists) {
      for (const [label, link] of list) {
        if (seen.has(label)) continue;
        seen.add(label);
        merged.push([label, link]);
      }
    }
    return merged;
  }

  // Round 2 for one range: its HTML and the inline flags it ends with.
  function finishRange(lexer, links, flags) {
    const table = Object.create(null);
    for (const [label, link] of links) table[label] = link;
    lexer.tokens.links = table;
    lexer.state.inLink = flags.inLink;
    lexer.state.inRawBlock = flags.inRawBlock;
    lexInline(lexer);
    const html = root.marked.Parser.parse(lexer.tokens);
    return { html, flags: { inLink: lexer.state.inLink, inRawBlock: lexer.state.inRawBlock } };
  }

  function sameFlags(a, b) {
    return a.inLink === b.inLink && a.inRawBlock === b.inRawBlock;
  }

  // The whole conversion in ranges, here and in order: what the workers do
  // together, for tests and as the model of the two rounds.
  function parseMarkdownInRanges(markdown, count, options) {
    const ranges = planRanges(markdown, count, options);
    if (ranges === null) return parseMarkdownInBlocks(markdown, options);
    const lexers = ranges.map(lexRange);
    const links = mergeLinks(lexers.map(linksOf));
    let flags = START_FLAGS;
    let html = '';
    ranges.forEach((range, i) => {
      let done = finishRange(lexers[i], links, START_FLAGS);
      if (!sameFlags(flags, START_FLAGS)) done = finishRange(lexRange(range), links, flags);
      html += done.html;
      flags = done.flags;
    });
    return html;
  }

  const api = {
    parseMarkdownInBlocks, parseMarkdownInRanges, planRanges, lexRange, linksOf, mergeLinks,
    finishRange, sameFlags, START_FLAGS, findCuts,
  };
  root.parseMarkdownInBlocks = parseMarkdownInBlocks;
  root.markdownRanges = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
