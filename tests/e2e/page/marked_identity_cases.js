// Documents on which parseMarkdownInBlocks must give exactly marked.parse's HTML.
// Shared by the node check and the check inside the web view.
(function (root) {
  'use strict';

  // Deterministic generator, so a failure names a reproducible document.
  function rng(seed) {
    let s = seed >>> 0;
    return () => {
      s = (s * 1664525 + 1013904223) >>> 0;
      return s / 4294967296;
    };
  }

  // A document like a long manual: headings, prose with links and emphasis,
  // lists (tight and loose), quotes, tables, fences in several languages,
  // reference links defined far from their use, raw HTML of every kind.
  function generatedDocument(sections, seed) {
    const r = rng(seed);
    const langs = ['js', 'python', 'cpp', 'rust', '', 'delphi', 'bash', 'mermaid'];
    const out = [];
    for (let i = 0; i < sections; i++) {
      const k = Math.floor(r() * 14);
      out.push(`## Section ${i}\n`);
      out.push(`Text *${i}* with **bold**, [ref ${i % 50}][r${i % 50}] and \`code\`.\nA lazy second line, R&D <i>, www.example.org.\n`);
      if (k === 0) out.push('- a\n- b\n\n- c loose\n\n  continued\n');
      if (k === 1) out.push('> quote\ncontinued lazily\n\n> another quote\n');
      if (k === 2) out.push('| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n');
      if (k === 3) out.push('```' + langs[i % langs.length] + '\nfunction f(a, b) {\n\n  return a -> b && c;\n}\n```\n');
      if (k === 4) out.push('~~~~\nunclosed-looking ``` inside\n\n~~~\n~~~~~\n');
      if (k === 5) out.push('<!-- comment\n\nspanning an empty line -->\n');
      if (k === 6) out.push('<div class="x">\n*not emphasis*\n\n</div>\n');
      if (k === 7) out.push('<script>\nlet a = 1;\n\nlet b = 2;\n</script>\n');
      if (k === 8) out.push(`[r${i % 50}]: http://example.com/${i} "a title\n\nwith an empty line"\n`);
      if (k === 9) out.push('Setext heading\n---\n\nSetext one\n===\n');
      if (k === 10) out.push('1. one\n2. two\n\n3) other list\n');
      if (k === 11) out.push('    indented code\n\n    more code\n');
      if (k === 12) out.push('* * *\n\n***\n\n<?php echo 1;\n\n?>\n');
      if (k === 13) out.push('<![CDATA[\nx\n\n]]>\n\n<!DOCTYPE html\n\n>\n');
      // Inline tags left open: later text stays unescaped (<code>) or loses
      // its autolinks (<a>) until a closing tag, blocks and sections away.
      if (i % 97 === 13) out.push('An open <code> tag, then a & b < c.\n');
      if (i % 97 === 40) out.push('Closed </code> here, a & b.\n');
      if (i % 89 === 20) out.push('An open <a href="x"> tag, then https://example.com/.\n');
      if (i % 89 === 70) out.push('Closed </a>, www.example.com.\n');
    }
    return out.join('\n');
  }

  // The CommonMark examples: "```````````````````````````````` example" blocks
  // holding markdown, "." and HTML; → stands for a tab.
  function specExamples(specText) {
    const examples = [];
    const re = /^`{32} example\n([\s\S]*?)^\.\n[\s\S]*?^`{32}$/gm;
    let m;
    while ((m = re.exec(specText))) examples.push(m[1].replace(/→/g, '\t'));
    return examples;
  }

  // Each example alone, all of them in order and in shuffled orders, each
  // joined by empty lines, so that every kind of block stands next to every
  // other across a possible cut.
  // bigSections: size of the generated document (marked.parse of a large
  // one does not finish in the web view, so there it stays small).
  function cases(specText, bigSections) {
    const list = [];
    const examples = specExamples(specText);
    examples.forEach((e, i) => list.push({ name: `example ${i + 1}`, text: e }));
    // Neighbours: most of these are cut between the two, or refuse the cut.
    for (let i = 0; i + 1 < examples.length; i++) {
      list.push({ name: `examples ${i + 1} and ${i + 2}`, text: `${examples[i]}\n\n${examples[i + 1]}\n\nafter\n` });
    }
    // Fragments: random line ranges of examples joined by empty, blank and
    // tab-only lines, so constructs are left open at every kind of place.
    const lines = examples.flatMap((e) => e.split('\n'));
    const seps = ['\n', '\n\n', '\n\n\n', '\n \n', '\n\t\n'];
    const r = rng(12345);
    for (let t = 0; t < 400; t++) {
      const parts = [];
      const k = 5 + Math.floor(r() * 40);
      for (let i = 0; i < k; i++) {
        const a = Math.floor(r() * lines.length);
        parts.push(lines.slice(a, a + 1 + Math.floor(r() * 4)).join('\n'));
        parts.push(seps[Math.floor(r() * seps.length)]);
      }
      list.push({ name: `fragments ${t}`, text: parts.join('') });
    }
    list.push({ name: 'all examples', text: examples.join('\n\n') });
    list.push({ name: 'all examples, single newline', text: examples.join('\n') });
    for (let seed = 1; seed <= 6; seed++) {
      const r = rng(seed);
      const shuffled = examples.slice();
      for (let i = shuffled.length - 1; i > 0; i--) {
        const j = Math.floor(r() * (i + 1));
        [shuffled[i], shuffled[j]] = [shuffled[j], shuffled[i]];
      }
      list.push({ name: `shuffled examples ${seed}`, text: shuffled.join('\n\n') });
    }
    list.push({ name: `generated ${bigSections} sections`, text: generatedDocument(bigSections, 7) });
    list.push({ name: 'generated, CRLF', text: generatedDocument(300, 8).replace(/\n/g, '\r\n') });
    return list;
  }

  root.markedIdentityCases = { cases, specExamples, generatedDocument };
  if (typeof module !== 'undefined' && module.exports) module.exports = root.markedIdentityCases;
})(typeof window !== 'undefined' ? window : globalThis);
