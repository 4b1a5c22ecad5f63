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
// The same for work started with the conversion (startEarlyHighlighting),
// whose results are wanted by the time the document goes in, a few hundred
// ms later. A worker takes some 100 ms to start and load the highlighter,
// and each compiles its own grammars: for the 50 K characters of code of a
// 300 KB document, one worker answered about 200 ms after the insertion,
// three with it.
const HIGHLIGHT_EARLY_WORK_PER_WORKER = 24 * 1024;
// HTML this long starts the highlighting workers once it is converted, when
// they are not running yet, so that they are ready by the time its code is
// clean.
const HIGHLIGHT_WARM_UP_MIN = 256 * 1024;
// A text at least HIGHLIGHT_WARM_UP_MIN long, and shorter than this, has its
// code highlighted from the text as its conversion starts
// (startEarlyHighlighting): a worker loads its scripts through the page's
// thread, and the cleaning and insertion that follow a conversion hold that
// thread until the code is needed. A longer text's cleaning and insertion
// leave the workers time enough, and its conversion is where its memory is
// at its height.
const HIGHLIGHT_EARLY_MAX = 1024 * 1024;

// Starts the highlighter's work on the text of the code blocks in the
// pieces (for a block that names no language, every grammar is tried) in
// background workers running the same highlighter: the jobs, which block
// each belongs to, and a promise of the results in the order of the jobs.
// early: what startEarlyHighlighting started for the render's text, if
// anything; a block of the same text and language takes its result, and
// only the others are new work. current: whether the render is still the
// page's.
function prepareHighlighting(pieces, early = null, current = () => true) {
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
  if (early !== null) return { jobs, jobOf, results: withEarlyResults(jobs, early, current) };
  // Little work is done here sooner than a worker would even start.
  const cost = jobsCost(jobs);
  const started = workerPools.highlightWorkers !== null && workerPools.highlightWorkers.length > 0;
  if (cost < (started ? HIGHLIGHT_STARTED_WORKER_MIN : HIGHLIGHT_WORKER_MIN)) {
    // Workers started for the text and given nothing to do are not kept.
    if (started) stopWorkers('highlightWorkers');
    return { jobs: [], jobOf: new Map(), results: Promise.resolve([]) };
  }
  return { jobs, jobOf, results: highlightInWorkers(jobs, highlightWorkerCount(cost)) };
}

function jobKey(job) {
  return job.language + '\n' + job.text;
}

// Results for the jobs: the early result of the same text and language where
// there is one, and for the others what they are worth: workers' results
// once the early work is done (its workers stay busy until then), or null
// (highlighted here).
async function withEarlyResults(jobs, early, current) {
  const earlyIndex = new Map();
  early.jobs.forEach((job, i) => earlyIndex.set(jobKey(job), i));
  const earlyResults = await early.results;
  const results = jobs.map((job) => {
    const i = earlyIndex.get(jobKey(job));
    return i === undefined ? null : earlyResults[i];
  });
  // A job without a result (no early one, or its worker failed or was
  // stopped) is work still to do.
  const rest = [];
  results.forEach((result, i) => {
    if (result === null) rest.push(i);
  });
  const restJobs = rest.map((i) => jobs[i]);
  const cost = jobsCost(restJobs);
  // A newer render's workers are not this render's to take.
  if (cost >= HIGHLIGHT_WORKER_MIN && current()) {
    const restResults = await highlightInWorkers(restJobs, highlightWorkerCount(cost));
    rest.forEach((i, k) => { results[i] = restResults[k]; });
  }
  return results;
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
  // The results of a document's code go in within one slice (a 300 KB
  // document's in some 20 ms), so that the engine lays the code out once,
  // highlighted; a long document's take several, since the engine's style
  // and layout of the blocks changed in one go, done at once, would hold the
  // window for a second.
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
  return classLanguage(code.className + ' ' + (code.parentNode ? code.parentNode.className : ''));
}

// The same for a block of these classes (its own and its pre element's).
function classLanguage(classes) {
  const match = /\blang(?:uage)?-([\w-]+)\b/i.exec(classes);
  if (match) return hljs.getLanguage(match[1]) ? match[1] : null;
  const named = classes.split(/\s+/).find((c) => /^(no-?highlight)$/i.test(c) || hljs.getLanguage(c));
  return named === undefined ? '' : null;
}

// A fenced code block's opening line, with its info string's first word.
const FENCE_INFO = /^ {0,3}(?:`{3,}|~{3,})[ \t]*(\S+)/gm;
// Where a line may open a fenced code block, as the converter's rule for one
// begins.
const FENCE_START = /^ {0,3}(?:`{3,}(?=[^`\n]*(?:\n|$))|~{3,})/gm;

function jobCost(job) {
  return job.text.length * (job.language ? 1 : AUTO_DETECT_COST);
}

function jobsCost(jobs) {
  let cost = 0;
  for (const job of jobs) cost += jobCost(job);
  return cost;
}

// The highlighting workers that work of this cost takes, at perWorker of it
// a worker (less for work started with the conversion, which is to be done
// by the time the document goes in).
function highlightWorkerCount(cost, perWorker = HIGHLIGHT_WORK_PER_WORKER) {
  return Math.max(1, Math.min(HIGHLIGHT_WORKER_COUNT, Math.ceil(cost / perWorker)));
}

// The language of a fenced block whose info string starts with this word,
// as workerLanguage takes it from the class the converter writes: the name,
// "" when the block is to be detected, null when the highlighter knows none
// by it.
function fenceLanguage(info) {
  return classLanguage(info ? 'language-' + info : '');
}

// The jobs that the text's fenced code blocks will give, as near as the
// text alone tells them: each block as the converter's own rule reads it,
// with the text and the class the converter writes for it and the language
// that workerLanguage takes from that class. Fences at the start of a line
// or indented as in a list item are read as the converter reads them; those
// in quotes, in deeper lists or inside HTML blocks are missed or misread,
// which costs their blocks only the time of being highlighted later.
function expectedJobs(markdown) {
  const text = markdown.replace(/\r\n|\r/g, '\n');
  const tokenizer = new marked.Lexer().tokenizer;
  const jobs = [];
  const start = new RegExp(FENCE_START);
  for (let m = start.exec(text); m !== null; m = start.exec(text)) {
    const block = tokenizer.fences(text.slice(m.index));
    if (!block) continue;
    // What a fence holds opens nothing.
    start.lastIndex = m.index + block.raw.length;
    const info = (block.lang || '').match(/^\S*/)[0];
    const language = fenceLanguage(info);
    if (language === null) continue;
    jobs.push({ text: block.text.replace(/\n$/, '') + '\n', language });
  }
  return jobs;
}

// Starts the highlighter's work on the code of a text that will need
// workers, from the text itself, as its conversion starts, so that the
// results are in by the time the document goes into the page: the jobs and
// a promise of their results, as highlightInWorkers answers them; null
// where it leaves the code to the render's own highlighting. Workers still
// at work for an overtaken render are replaced.
function startEarlyHighlighting(markdown) {
  if (typeof hljs === 'undefined' || typeof marked === 'undefined' || typeof markdown !== 'string') return null;
  if (markdown.length < HIGHLIGHT_WARM_UP_MIN || markdown.length >= HIGHLIGHT_EARLY_MAX) return null;
  const jobs = expectedJobs(markdown);
  const cost = jobsCost(jobs);
  if (cost < HIGHLIGHT_STARTED_WORKER_MIN) return null;
  return { jobs, results: highlightInWorkers(jobs, highlightWorkerCount(cost, HIGHLIGHT_EARLY_WORK_PER_WORKER)) };
}

// The highlighting of a text's code started as the text came in, before its
// render (startHighlightingFor), with the workers doing it: the render of
// that text takes it over.
let highlightingAhead = null;

// Starts the early highlighting of a text's code as the text comes in, with
// its conversion: a worker needs the page's thread to load its scripts, and
// the page has it free while it waits for its settings.
function startHighlightingFor(markdown) {
  highlightingAhead = null;
  const source = withoutByteOrderMark(markdown);
  const early = startEarlyHighlighting(source);
  if (early !== null) highlightingAhead = { source, early, workers: workerPools.highlightWorkers };
}

// The early highlighting of the render's text: what was started ahead for
// this very text, taken once, or else what starts now.
function earlyHighlightingFor(source) {
  const ahead = highlightingAhead;
  highlightingAhead = null;
  return ahead !== null && ahead.source === source ? ahead.early : startEarlyHighlighting(source);
}

// A load that fails renders nothing: the highlighting started for its text
// ends.
function forgetHighlightingAhead(markdown) {
  const ahead = highlightingAhead;
  if (ahead === null || ahead.source !== withoutByteOrderMark(markdown)) return;
  highlightingAhead = null;
  if (workerPools.highlightWorkers === ahead.workers) stopWorkers('highlightWorkers');
}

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
    const language = fenceLanguage(info);
    if (!language || seen.has(language)) continue;
    seen.add(language);
    try {
      hljs.highlight('', { language, ignoreIllegals: true });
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

// Results in the order of jobs, from count workers (those started beyond
// them end now); null where a worker failed (that block is then highlighted
// here).
async function highlightInWorkers(jobs, count) {
  startWorkers('highlightWorkers', 'highlight_worker.js', count);
  const workers = keepWorkers('highlightWorkers', count);
  const results = new Array(jobs.length).fill(null);
  if (workers.length === 0) return results;
  const parts = dealHighlightJobs(jobs, workers.length);
  await Promise.all(workers.map(async (worker, w) => {
    if (parts[w].length === 0) return;
    try {
      const reply = await askWorker(worker, { jobs: parts[w].map((i) => jobs[i]) });
      reply.results.forEach((r, k) => { results[parts[w][k]] = r; });
    } catch (_) {
      // Those blocks are highlighted here.
    }
  }));
  // Their work for this document is done: ended now, their memory goes
  // while the page is still taking in the document, not after it.
  if (workerPools.highlightWorkers === workers) stopWorkers('highlightWorkers');
  return results;
}

// The indexes of the jobs for each of count workers. A worker compiles the
// grammar of each language it highlights, and every grammar for a block to
// detect: so the blocks to detect come first, then the others by language,
// and the line is cut into runs of about equal cost, one a worker. Only as
// many workers as the detection fills compile every grammar, and each other
// compiles those of its few languages.
function dealHighlightJobs(jobs, count) {
  const group = jobs.map((job) => {
    const name = job.language.toLowerCase();
    return name === '' ? '' : languageOfAlias(name) || name;
  });
  const order = jobs.map((_, i) => i);
  order.sort((a, b) => (group[a] < group[b] ? -1 : group[a] > group[b] ? 1 : a - b));
  const total = jobsCost(jobs);
  const parts = Array.from({ length: count }, () => []);
  let before = 0;
  for (const i of order) {
    const cost = jobCost(jobs[i]);
    // The run that holds the middle of this job's cost.
    const w = total > 0 ? Math.min(count - 1, Math.floor(((before + cost / 2) / total) * count)) : 0;
    parts[w].push(i);
    before += cost;
  }
  return parts;
}
