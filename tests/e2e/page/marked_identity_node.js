// parseMarkdownInBlocks, and the same conversion in ranges, give exactly
// marked.parse's HTML: node run, with the
// large generated documents. Usage: node marked_identity_node.js SRC_DIR NODE_MODULES
'use strict';
const fs = require('fs');
const path = require('path');
const [srcDir, nodeModules] = process.argv.slice(2);
globalThis.marked = require(path.join(nodeModules, 'marked')).marked;
const { parseMarkdownInBlocks, parseMarkdownInRanges } = require(path.join(srcDir, 'markdown_blocks.js'));
const { cases, generatedDocument } = require(path.join(__dirname, 'marked_identity_cases.js'));
const spec = fs.readFileSync(path.join(nodeModules, 'commonmark-spec', 'spec.txt'), 'utf8');

const list = cases(spec, 2000);
list.push({ name: 'generated 40000 sections', text: generatedDocument(40000, 11) });
const failures = [];
for (const c of list) {
  const want = marked.parse(c.text);
  for (const minChunk of [0, undefined, Infinity]) {
    if (parseMarkdownInBlocks(c.text, { minChunk }) !== want) failures.push(`${c.name} (minChunk ${minChunk})`);
  }
  // In ranges, as the workers convert: few and many ranges, so that every
  // kind of cut also falls between two ranges.
  for (const [count, minRange] of [[4, 0], [64, 0], [4, undefined]]) {
    if (parseMarkdownInRanges(c.text, count, { minRange }) !== want) {
      failures.push(`${c.name} (${count} ranges of at least ${minRange})`);
    }
  }
}
if (failures.length) {
  console.error('HTML differs from marked.parse for:\n' + failures.join('\n'));
  process.exit(1);
}
console.log(`${list.length} documents identical`);
