// The highlighter's work on the text of code blocks, off the page's thread:
// highlight with the block's language, or highlightAuto when it names none.
// Answers what highlightElement needs to finish the block.
'use strict';
importScripts('lib/highlight.min.js', 'lib/delphi.min.js');

// Each grammar compiles on first use, so a worker spends that time only on
// the languages its blocks are in (a block to detect compiles them all).
// Asked to prepare, it compiles those of the languages it is told ("" for
// detection: all of them) ahead of its blocks, and answers nothing.
function prepare(languages) {
  for (const language of languages) {
    try {
      if (language) {
        hljs.highlight('', { language, ignoreIllegals: true });
      } else {
        hljs.highlightAuto('');
      }
    } catch (_) {
      // Only a head start: the blocks meet the same grammars.
    }
  }
}

self.onmessage = (event) => {
  if (event.data.op === 'prepare') {
    prepare(event.data.languages);
    return;
  }
  const { id, jobs } = event.data;
  const results = jobs.map(({ text, language }) => {
    const r = language ? hljs.highlight(text, { language, ignoreIllegals: true }) : hljs.highlightAuto(text);
    return {
      value: r.value,
      language: r.language,
      relevance: r.relevance,
      secondBest: r.secondBest ? { language: r.secondBest.language, relevance: r.secondBest.relevance } : null,
    };
  });
  self.postMessage({ id, results });
};
