// Language detection for code blocks that name no language: the highlighter's
// own highlightAuto, off the page's thread. Answers what highlightElement
// needs to finish the block.
'use strict';
importScripts('lib/highlight.min.js', 'lib/delphi.min.js');

self.onmessage = (event) => {
  const { id, texts } = event.data;
  const results = texts.map((text) => {
    const r = hljs.highlightAuto(text);
    return {
      value: r.value,
      language: r.language,
      relevance: r.relevance,
      secondBest: r.secondBest ? { language: r.secondBest.language, relevance: r.secondBest.relevance } : null,
    };
  });
  self.postMessage({ id, results });
};
