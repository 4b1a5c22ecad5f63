// Markdown conversion of one range of a document, off the page's thread, in
// the two rounds that markdown_blocks.js describes. A worker holds the range
// of one conversion (job) at a time; a newer job replaces it.
'use strict';
importScripts('lib/marked.min.js', 'markdown_blocks.js');

let held = null;

self.onmessage = (event) => {
  const { id, op, job } = event.data;
  try {
    if (op === 'blocks') {
      const lexer = markdownRanges.lexRange(event.data.range);
      held = { job, range: event.data.range, lexer };
      self.postMessage({ id, links: markdownRanges.linksOf(lexer) });
    } else if (op === 'finish') {
      if (held === null || held.job !== job) throw new Error('the range of this conversion is gone');
      // Inline lexing fills the tokens in; a second round starts over.
      const lexer = held.lexer || markdownRanges.lexRange(held.range);
      held.lexer = null;
      const done = markdownRanges.finishRange(lexer, event.data.links, event.data.flags);
      self.postMessage({ id, html: done.html, flags: done.flags });
    } else {
      throw new Error('unknown request ' + op);
    }
  } catch (error) {
    self.postMessage({ id, error: String(error && error.message !== undefined ? error.message : error) });
  }
};
