// Markdown conversion of one range of a document, off the page's thread, in
// the two rounds that markdown_blocks.js describes, after the range has been
// measured (document_bounds.js). A worker holds the range of one conversion
// (job) at a time; a newer job replaces it.
'use strict';
importScripts('lib/marked.min.js', 'markdown_blocks.js', 'document_bounds.js');

let held = null;

function heldRange(job) {
  if (held === null || held.job !== job) throw new Error('the range of this conversion is gone');
  return held;
}

self.onmessage = (event) => {
  const { id, op, job } = event.data;
  try {
    if (op === 'measure') {
      held = { job, range: event.data.range, lexer: null };
      self.postMessage({ id, nesting: nestingCost(held.range.text) });
    } else if (op === 'blocks') {
      const range = heldRange(job);
      range.lexer = markdownRanges.lexRange(range.range);
      self.postMessage({ id, links: markdownRanges.linksOf(range.lexer) });
    } else if (op === 'finish') {
      const range = heldRange(job);
      // Inline lexing fills the tokens in; a second round starts over.
      const lexer = range.lexer || markdownRanges.lexRange(range.range);
      range.lexer = null;
      const done = markdownRanges.finishRange(lexer, event.data.links, event.data.flags);
      self.postMessage({ id, html: done.html, flags: done.flags, elements: elementCount(done.html) });
    } else {
      throw new Error('unknown request ' + op);
    }
  } catch (error) {
    self.postMessage({ id, error: String(error && error.message !== undefined ? error.message : error) });
  }
};
