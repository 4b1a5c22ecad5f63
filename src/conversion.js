'use strict';

// Conversion of the Markdown text to HTML: in the converter workers, where
// it can be bounded, and here only for the shortest texts.

// Texts shorter than this convert here at once; longer ones in workers, in
// ranges. The converter's time grows faster than the length of some texts
// (a line of unclosed links or images, deeply nested list markers), and
// here nothing could stop it: 256 characters of the worst of them take it
// about a third of a second, 512 about a second, 1024 four seconds.
const WORKER_CONVERSION_MIN = 256;
const CONVERTER_WORKER_COUNT = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
// A worker takes a range of at least this much, so a shorter text needs
// fewer workers. Each costs time to start: its scripts load through the
// page's thread, at start-up behind those of the highlighting workers, and
// a 300 KB text converts sooner in two workers than in four.
const CONVERTER_RANGE_MIN = 128 * 1024;
let conversionJob = 0;

// The HTML of one marked.parse of the text (parseMarkdownInBlocks). null
// when the render is no longer current. Throws, with the text to show, when
// the document is past a bound of document_bounds.js or the converter
// throws.
async function convertMarkdown(source, current, options) {
  const count = converterWorkerCount(source, options);
  if (count === 0) return parseMarkdownInBlocks(source);
  const ahead = options === undefined ? takeConversionAhead(source) : null;
  const started = ahead ?? startConversion(source, count, options);
  if (started === null) return convertHere(source);
  const { workers, converting } = started;
  let timer;
  const overtime = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(converterTimeText())), converterTimeLimitMs);
  });
  try {
    return await Promise.race([converting, overtime]);
  } catch (error) {
    // Workers still converting (past the time bound), or one that failed,
    // make way for fresh ones at the next render, so reload tries again. A
    // newer render may have replaced them already.
    if (workerPools.converterWorkers === workers) stopWorkers('converterWorkers');
    if (!current()) return null;
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

// The conversion of a text started as the text came in, before its render
// (startConverterWorkersFor): the render of that text takes it over, and its
// time bound counts from the render, as for any other.
let conversionAhead = null;

// The conversion started ahead for the source, when there is one and its
// workers still stand; it is taken once.
function takeConversionAhead(source) {
  const ahead = conversionAhead;
  conversionAhead = null;
  if (ahead === null || ahead.source !== source || workerPools.converterWorkers !== ahead.workers) return null;
  return ahead;
}

// A load that fails renders nothing: the conversion started for its text
// ends.
function forgetConversionAhead(markdown) {
  const ahead = conversionAhead;
  if (ahead === null || ahead.source !== withoutByteOrderMark(markdown)) return;
  conversionAhead = null;
  if (workerPools.converterWorkers === ahead.workers) stopWorkers('converterWorkers');
}

// How many converter workers convertMarkdown takes for the text; 0 when it
// converts it here.
function converterWorkerCount(source, options) {
  const min = options && options.workerMin !== undefined ? options.workerMin : WORKER_CONVERSION_MIN;
  if (typeof source !== 'string' || source.length < min) return 0;
  const rangeMin = options && options.minRange !== undefined ? options.minRange : CONVERTER_RANGE_MIN;
  const fit = Math.floor(source.length / Math.max(1, rangeMin));
  return Math.max(1, Math.min(CONVERTER_WORKER_COUNT, fit));
}

// A worker needs longer to start and load the converter than a short text
// takes to convert, so the workers start ahead of the render: one before
// the document's text is known (startConverterWorker; most documents take
// one), then as many as the render of the text will take, or none
// (startConverterWorkersFor), once it is; and they start converting it at
// once, while the page waits for its settings. Workers busy with an older
// render are left alone: the next render replaces them once that one is
// overtaken.
function startConverterWorker() {
  if (workerPools.converterWorkers === null) startWorkers('converterWorkers', 'markdown_worker.js', 1);
}

// markdown: the text, or null where there is none to show.
function startConverterWorkersFor(markdown) {
  conversionAhead = null;
  if (workersBusy('converterWorkers')) return;
  const source = withoutByteOrderMark(markdown);
  const count = converterWorkerCount(source);
  if (count === 0) {
    stopWorkers('converterWorkers');
    return;
  }
  const started = startConversion(source, count);
  if (started === null) return;
  // A failure is the render's to report, when it takes the conversion over.
  started.converting.catch(() => {});
  conversionAhead = { source, ...started };
}

// Starts converting the source in count workers: the workers and the
// promise of the HTML; null where no worker can start.
function startConversion(source, count, options) {
  const workers = startWorkers('converterWorkers', 'markdown_worker.js', count);
  const ranges = workers.length > 0 ? markdownRanges.planRanges(source, workers.length, options) : null;
  if (ranges === null) return null;
  return { workers, converting: convertInWorkers(workers, ranges, ++conversionJob) };
}

// A byte-order mark would turn the first line's heading into a paragraph.
function withoutByteOrderMark(markdown) {
  return typeof markdown === 'string' && markdown.startsWith('\uFEFF') ? markdown.slice(1) : markdown;
}

// Where no worker can start: here, with the memory bounds but no bound on
// time.
function convertHere(source) {
  checkConverterMemory(nestingCost(source));
  const html = parseMarkdownInBlocks(source);
  checkPageMemory(elementCount(html));
  return html;
}

async function convertInWorkers(workers, ranges, job) {
  const { mergeLinks, sameFlags, START_FLAGS } = markdownRanges;
  const used = workers.slice(0, ranges.length);
  // Each range is measured before it is lexed: a deeply nested document
  // would take the memory while being lexed.
  const costs = await Promise.all(used.map((worker, i) =>
    askWorker(worker, { op: 'measure', job, range: ranges[i] }).then((reply) => reply.nesting)));
  checkConverterMemory(costs.reduce((a, b) => a + b, 0));
  const lists = await Promise.all(used.map((worker) =>
    askWorker(worker, { op: 'blocks', job }).then((reply) => reply.links)));
  const links = mergeLinks(lists);
  const first = await Promise.all(used.map((worker) =>
    askWorker(worker, { op: 'finish', job, links, flags: START_FLAGS })));
  let flags = START_FLAGS;
  const done = [];
  for (let i = 0; i < used.length; i++) {
    let range = first[i];
    if (!sameFlags(flags, START_FLAGS)) {
      range = await askWorker(used[i], { op: 'finish', job, links, flags });
    }
    done.push(range);
    flags = range.flags;
  }
  checkPageMemory(done.reduce((sum, range) => sum + range.elements, 0));
  return done.map((range) => range.html).join('');
}

function checkConverterMemory(nesting) {
  const estimate = converterMemoryEstimate(nesting);
  if (estimate > documentMemoryLimit) throw new Error(converterMemoryText(estimate));
}

function checkPageMemory(elements) {
  const estimate = pageMemoryEstimate(elements);
  if (estimate > documentMemoryLimit) throw new Error(pageMemoryText(estimate, elements));
}
