'use strict';

// Highlighting of code blocks, here or in the highlighting workers.

const HIGHLIGHT_WORKER_COUNT = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
// Characters of code, in named-language equivalents, below which the blocks
// are highlighted here; detecting the language costs about this many times
// a highlight with a named one.
const HIGHLIGHT_WORKER_MIN = 64 * 1024;
// The same for workers already started (for a long document, as it is
// converted): then only a postMessage stands against the work.
const HIGHLIGHT_STARTED_WORKER_MIN = 8 * 1024;
const AUTO_DETECT_COST = 50;
// Work (in the same units) that takes one worker. More workers hardly finish
// sooner: four take as long as one for the 250 KB of code of a 5 MB document,
// and each costs the page some 20 MB while the document is being laid out.
const HIGHLIGHT_WORK_PER_WORKER = 256 * 1024;
// HTML this long starts the highlighting workers once it is converted (not
// sooner: they would compete with the converter's), so that they are ready
// by the time its code is clean.
const HIGHLIGHT_WARM_UP_MIN = 256 * 1024;

// Starts the highlighter's work on the text of the code blocks in the
// pieces (for a block that names no language, every grammar is tried) in
// background workers running the same highlighter: the jobs, which block
// each belongs to, and a promise of the results in the order of the jobs.
function prepareHighlighting(pieces) {
  const jobs = [];
  const jobOf = new Map();
  for (const piece of pieces) {
    for (const code of piece.querySelectorAll('pre code')) {
      const language = workerLanguage(code);
      if (language === null) continue;
      jobOf.set(code, jobs.length);
      jobs.push({ text: code.textContent, language });
    }
  }
  // Little work is done here sooner than a worker would even start.
  let cost = 0;
  for (const job of jobs) cost += job.text.length * (job.language ? 1 : AUTO_DETECT_COST);
  const started = workerPools.highlightWorkers !== null && workerPools.highlightWorkers.length > 0;
  if (cost < (started ? HIGHLIGHT_STARTED_WORKER_MIN : HIGHLIGHT_WORKER_MIN)) {
    // Workers started for the text and given nothing to do are not kept.
    if (started) stopWorkers('highlightWorkers');
    return { jobs: [], jobOf: new Map(), results: Promise.resolve([]) };
  }
  const count = Math.ceil(cost / HIGHLIGHT_WORK_PER_WORKER);
  return { jobs, jobOf, results: highlightInWorkers(jobs, count) };
}

// hljs.highlightElement on every code block, in document order. A block
// whose worker result is there, for the text and language it still has, is
// finished here exactly as highlightElement finishes its own work; any other
// block (changed since, or one it would warn about or skip) goes to
// highlightElement itself. prepared: what prepareHighlighting started for the
// render's pieces.
async function highlightCodeBlocks(root, current, prepared) {
  const blocks = Array.from(root.querySelectorAll('pre code'));
  const { jobs, jobOf } = prepared;
  const results = await prepared.results;
  if (!current()) return;
  // Their work for this document is done; idle, they would keep its code and
  // their grammars for the rest of its life.
  stopWorkers('highlightWorkers');
  const slices = timeSlices(50, current, 200);
  for (const code of blocks) {
    if (slices.over() && !(await slices.next())) return;
    const job = jobOf.get(code);
    const result = job === undefined ? null : results[job];
    if (result && code.children.length === 0 && !code.dataset.highlighted &&
        code.textContent === jobs[job].text && workerLanguage(code) === jobs[job].language) {
      applyHighlight(code, jobs[job].language, result);
    } else {
      hljs.highlightElement(code);
    }
  }
}

// The language highlightElement would use for the block when a worker can do
// the same: the name from its language- class when the highlighter knows it,
// "" when it names none and is to be detected, null otherwise.
function workerLanguage(code) {
  if (code.dataset.highlighted || code.children.length > 0) return null;
  const classes = code.className + ' ' + (code.parentNode ? code.parentNode.className : '');
  const match = /\blang(?:uage)?-([\w-]+)\b/i.exec(classes);
  if (match) return hljs.getLanguage(match[1]) ? match[1] : null;
  const named = classes.split(/\s+/).find((c) => /^(no-?highlight)$/i.test(c) || hljs.getLanguage(c));
  return named === undefined ? '' : null;
}

// A fenced code block's opening line, with its info string's first word.
const FENCE_INFO = /^ {0,3}(?:`{3,}|~{3,})[ \t]*(\S+)/gm;

// Compiles the grammars of the languages that the text's fenced code blocks
// name, ahead of its render: the highlighter compiles each grammar on its
// first use, which takes longer than highlighting a short document's code,
// and the page has that time while it waits for the host. A long text's code
// goes to the highlighting workers, which compile their own.
function compileGrammarsFor(markdown) {
  if (typeof hljs === 'undefined' || typeof markdown !== 'string' || markdown.length >= HIGHLIGHT_WORKER_MIN) {
    return;
  }
  const seen = new Set();
  for (const [, info] of markdown.matchAll(FENCE_INFO)) {
    // The language as the block's class hands it to the highlighter.
    const match = /\blang(?:uage)?-([\w-]+)\b/i.exec('language-' + info);
    if (!match || seen.has(match[1])) continue;
    seen.add(match[1]);
    if (!hljs.getLanguage(match[1])) continue;
    try {
      hljs.highlight('', { language: match[1], ignoreIllegals: true });
    } catch (_) {
      // Only a head start: the block meets the same grammar when it is highlighted.
    }
  }
}

let highlightAliases = null;

// Alias to language name, as the highlighter registers them.
function languageOfAlias(alias) {
  if (highlightAliases === null) {
    highlightAliases = Object.create(null);
    for (const name of hljs.listLanguages()) {
      for (const a of hljs.getLanguage(name).aliases || []) highlightAliases[a.toLowerCase()] = name;
    }
  }
  return highlightAliases[alias];
}

function applyHighlight(code, language, result) {
  code.innerHTML = result.value;
  code.dataset.highlighted = 'yes';
  code.classList.add('hljs');
  code.classList.add('language-' + ((language && languageOfAlias(language)) || result.language));
  code.result = { language: result.language, re: result.relevance, relevance: result.relevance };
  if (result.secondBest) {
    code.secondBest = { language: result.secondBest.language, relevance: result.secondBest.relevance };
  }
}

// Results in the order of jobs, from count workers at most (those started
// beyond them end now); null where a worker failed (that block is then
// highlighted here).
async function highlightInWorkers(jobs, count) {
  const wanted = Math.max(1, Math.min(HIGHLIGHT_WORKER_COUNT, count));
  startWorkers('highlightWorkers', 'highlight_worker.js', wanted);
  const workers = keepWorkers('highlightWorkers', wanted);
  const results = new Array(jobs.length).fill(null);
  if (workers.length === 0) return results;
  const parts = workers.map(() => ({ indexes: [], jobs: [] }));
  jobs.forEach((job, i) => {
    const part = parts[i % workers.length];
    part.indexes.push(i);
    part.jobs.push(job);
  });
  await Promise.all(workers.map(async (worker, w) => {
    if (parts[w].jobs.length === 0) return;
    try {
      const reply = await askWorker(worker, { jobs: parts[w].jobs });
      reply.results.forEach((r, k) => { results[parts[w].indexes[k]] = r; });
    } catch (_) {
      // Those blocks are highlighted here.
    }
  }));
  // Their work for this document is done: ended now, their memory goes
  // while the page is still taking in the document, not after it.
  if (workerPools.highlightWorkers === workers) stopWorkers('highlightWorkers');
  return results;
}
