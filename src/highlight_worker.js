// The highlighter's work on the text of code blocks, off the page's thread:
// highlight with the block's language, or highlightAuto when it names none.
// Answers what highlightElement needs to finish the block.
'use strict';
importScripts('lib/highlight.min.js', 'lib/delphi.min.js');

self.onmessage = (event) => {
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
