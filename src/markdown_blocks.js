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

  // The same HTML as marked.parse(markdown) with marked's current defaults.
  // options.minChunk (default 256) is the least stretch handed to the lexer.
  function parseMarkdownInBlocks(markdown, options) {
    const marked = root.marked;
    if (typeof markdown !== 'string' || marked.defaults.hooks || marked.defaults.async ||
        marked.defaults.walkTokens || marked.defaults.extensions) {
      return marked.parse(markdown);
    }
    const minChunk = options && options.minChunk !== undefined ? options.minChunk : 256;
    const lexer = new marked.Lexer({ ...marked.defaults, tokenizer: guardedTokenizer(marked) });
    // What Lexer.lex does before lexing.
    const src = markdown.replace(/\r\n|\r/g, '\n');
    const cuts = findCuts(src, lexer.tokenizer.rules.block, minChunk);
    let start = 0;
    for (const cut of cuts) {
      lexer.blockTokens(src.slice(start, cut), lexer.tokens);
      start = cut;
    }
    lexer.blockTokens(src.slice(start), lexer.tokens);
    for (let i = 0; i < lexer.inlineQueue.length; i++) {
      const next = lexer.inlineQueue[i];
      lexer.inlineTokens(next.src, next.tokens);
    }
    lexer.inlineQueue = [];
    return marked.Parser.parse(lexer.tokens);
  }

  root.parseMarkdownInBlocks = parseMarkdownInBlocks;
  root.findCutsForTest = findCuts;
  if (typeof module !== 'undefined' && module.exports) {
    module.exports = { parseMarkdownInBlocks, findCuts };
  }
})(typeof window !== 'undefined' ? window : globalThis);
