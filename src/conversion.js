'use strict';

// Conversion of the Markdown text to HTML: here for short texts, in the
// converter workers for long ones.

// Texts shorter than this convert here at once; longer ones in workers, in
// ranges, so that the window keeps answering while they convert. (Some
// texts take the converter time quadratic in the length of one paragraph:
// long lines full of links, for instance. Here they could hold the window
// for at most about a second.)
const WORKER_CONVERSION_MIN = 32 * 1024;
const CONVERTER_WORKER_COUNT = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
let conversionJob = 0;

// The HTML of one marked.parse of the text (parseMarkdownInBlocks). null
// when the render is no longer current.
async function convertMarkdown(source, current, options) {
  const min = options && options.workerMin !== undefined ? options.workerMin : WORKER_CONVERSION_MIN;
  if (typeof source !== 'string' || source.length < min) return parseMarkdownInBlocks(source);
  const workers = startWorkers('converterWorkers', 'markdown_worker.js', CONVERTER_WORKER_COUNT);
  const ranges = workers.length > 0 ? markdownRanges.planRanges(source, workers.length, options) : null;
  if (ranges === null) return parseMarkdownInBlocks(source);
  try {
    return await convertInWorkers(workers, ranges, ++conversionJob);
  } catch (_) {
    // A worker that failed (or was taken by a newer render): convert here,
    // where a real fault of the converter throws as it would have.
    if (!current()) return null;
    return parseMarkdownInBlocks(source);
  }
}

async function convertInWorkers(workers, ranges, job) {
  const { mergeLinks, sameFlags, START_FLAGS } = markdownRanges;
  const lists = await Promise.all(ranges.map((range, i) =>
    askWorker(workers[i], { op: 'blocks', job, range }).then((reply) => reply.links)));
  const links = mergeLinks(lists);
  const first = await Promise.all(ranges.map((_, i) =>
    askWorker(workers[i], { op: 'finish', job, links, flags: START_FLAGS })));
  let flags = START_FLAGS;
  let html = '';
  for (let i = 0; i < ranges.length; i++) {
    let done = first[i];
    if (!sameFlags(flags, START_FLAGS)) {
      done = await askWorker(workers[i], { op: 'finish', job, links, flags });
    }
    html += done.html;
    flags = done.flags;
  }
  return html;
}
