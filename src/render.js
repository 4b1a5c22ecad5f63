'use strict';

// Loading and rendering a document: loadFile reads it, renderMarkdown runs the
// render steps in order (conversion, heading ids, cleaning, insertion, images,
// diagrams' sources, highlighting, diagrams, contents), and showMessage puts a
// message in the document's place.

const TITLE_SUFFIX = ' — Markdown Viewer';

// Bumped by every render; a render whose number is no longer current has been
// overtaken and leaves the page alone.
let renderGeneration = 0;

// asked: what has already been asked of the host for this path, when
// something has: the read (text) and the window's title that follows it
// (titled).
async function loadFile(path, asked = null) {
  let text = null;
  try {
    text = await (asked !== null ? asked.text : callCommand('read_md_file', { path }));
    currentFile = path;
    currentMarkdown = text;
    const title = documentTitle(path);
    document.title = title;
    // For what was asked ahead, this was done as the text came in. The
    // images' reads go before the title, so that their answers come in ahead
    // of the title's, after which the render starts.
    let titled = asked !== null ? asked.titled : null;
    if (asked === null) {
      readImagesAhead(path, text);
      titled = appWindow.setWindowTitle(title);
      startWorkAheadFor(text);
    }
    await titled;
    await renderMarkdown(text);
  } catch (error) {
    // What was started ahead for the text is not kept.
    forgetConversionAhead(text);
    forgetHighlightingAhead(text);
    forgetImageReadsAhead(path, text);
    showMessage('<h1>Soubor nelze načíst</h1><p>' + escapeHtml(String(error)) + '</p>');
  }
}

// Starts, as a text comes in, the work its render takes over: the
// conversion and the highlighting of its code in workers, and the compiling
// of its grammars. markdown: the text, or null where there is none to show.
function startWorkAheadFor(markdown) {
  startConverterWorkersFor(markdown);
  startHighlightingFor(markdown);
  compileGrammarsFor(markdown);
}

function documentTitle(path) {
  return splitPath(path).name + TITLE_SUFFIX;
}

function showMessage(html) {
  // A message replaces the document, so nothing may keep pointing at it.
  renderGeneration++;
  const message = document.createElement('div');
  message.className = 'viewer-message';
  message.innerHTML = html;
  contentEl.replaceChildren(message);
  tocListEl.replaceChildren();
  searchMatches = [];
  currentMatchIndex = -1;
  updateSearchCount();
}

function escapeHtml(text) {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

async function renderMarkdown(markdown) {
  const generation = ++renderGeneration;
  const current = () => generation === renderGeneration;
  markStep(null);
  try {
    const source = withoutByteOrderMark(markdown);
    const imageReads = currentFile ? imageReadsFor(currentFile, markdown) : new Map();
    // The long steps go back to the page's event loop now and then, so that
    // the window keeps painting and answering while a large document renders.
    const converting = convertMarkdown(source, current);
    const early = earlyHighlightingFor(source);
    let html = await converting;
    if (!current()) return;
    // Idle converter workers would keep what they built for the text (far
    // more than the text) for the rest of the document's life; the next long
    // document starts new ones.
    stopWorkers('converterWorkers');
    markStep('converter');
    // The code of a text highlighted as its conversion started needs none.
    if (early === null && html.length >= HIGHLIGHT_WARM_UP_MIN && typeof hljs !== 'undefined' &&
        workerPools.highlightWorkers === null) {
      startWorkers('highlightWorkers', 'highlight_worker.js', HIGHLIGHT_WORKER_COUNT);
    }
    html = numberHeadings(html);
    markStep('heading ids');
    // An empty text needs no cleaning: the sanitizer would answer an empty
    // comment for it, which would stay in the empty content area.
    const pieces = html ? await sanitizeHtml(html, current) : [];
    if (!current()) return;
    markStep('sanitizer');
    if (currentFile) readImagesOfPieces(currentFile, pieces, imageReads);
    // The highlighter's work on the code's text starts now, in the
    // background, where it did not with the conversion; its results are
    // applied at the highlighting step.
    const highlighting = typeof hljs !== 'undefined' ? prepareHighlighting(pieces, early, current) : null;
    await showPieces(pieces, current);
    if (!current()) return;
    markStep('DOM insertion');

    if (currentFile) {
      await embedRelativeImages(currentFile, current, imageReads);
      if (!current()) return;
    }
    markStep('images');

    showDiagramSources();

    if (typeof hljs !== 'undefined') {
      await highlightCodeBlocks(contentEl, current, highlighting);
      if (!current()) return;
    }
    markStep('highlighting');

    await drawDiagrams(current);
    if (!current()) return;
  } catch (error) {
    if (!current()) return;
    // Workers started for the document's code would stay idle for its life.
    stopWorkers('highlightWorkers');
    console.error('Error rendering markdown:', error);
    const message = error && error.message !== undefined ? error.message : error;
    contentEl.innerHTML = '<h1>Chyba při zpracování markdownu</h1><p>' + escapeHtml(String(message)) + '</p>';
  }
  if (current()) markStep('diagrams');
  buildToc();
  searchMatches = [];
  currentMatchIndex = -1;
  updateSearchCount();
  if (current()) markStep('table of contents');
}

// A document whose weight (below) is at most this goes in at once, and the
// engine lays it out in its own time, as it does any page: that takes it a
// moment only.
const ONE_PART_WEIGHT = 640 * 1024;
// A longer one goes in parts, the first of this weight (a few screens), so
// that the first screen shows early.
const FIRST_PART_WEIGHT = 16 * 1024;
// What each further part may hold the page's thread, ms: putting its nodes
// in and the engine's style and layout of them. Each part also costs a fixed
// share of layout that grows with the page, so shorter parts make the whole
// insertion slower: at 300 ms a 5 MB document took 0.4 s longer to show, and
// at this its longest hold was still 0.65 s on an idle machine.
const PART_MS = 550;
// A node's weight, in the measure of the engine's work on it: the characters
// of its text, and as many again for being a node at all.
const NODE_WEIGHT = 50;

function insertionWeight(node) {
  return node.textContent.length + NODE_WEIGHT;
}

// Puts the pieces' nodes in place of the content. Putting nodes into the page
// takes little time; the engine's style and layout of them takes much more,
// and it does all that was added at once as soon as the page's thread lets
// it. So a long document goes in parts, each laid out before the page's
// thread goes back to its event loop, and each sized from the time the one
// before took. Options (for tests): onePartWeight, firstPartWeight, partMs.
async function showPieces(pieces, current, options = {}) {
  const onePartWeight = options.onePartWeight ?? ONE_PART_WEIGHT;
  const nodes = [];
  let weight = 0;
  for (const piece of pieces) {
    for (let node = piece.firstChild; node; node = node.nextSibling) {
      nodes.push(node);
      if (weight <= onePartWeight) weight += insertionWeight(node);
    }
  }
  if (weight <= onePartWeight) {
    replaceContent(nodes, 0, nodes.length);
    return;
  }
  const partMs = options.partMs ?? PART_MS;
  let target = options.firstPartWeight ?? FIRST_PART_WEIGHT;
  for (let start = 0; start < nodes.length;) {
    const began = performance.now();
    let end = start;
    let partWeight = 0;
    while (end < nodes.length && (end === start || partWeight < target)) partWeight += insertionWeight(nodes[end++]);
    if (start === 0) {
      replaceContent(nodes, start, end);
    } else {
      appendContent(nodes, start, end);
    }
    // Reading a size has the engine style and lay out the part now.
    void contentEl.offsetHeight;
    const took = performance.now() - began;
    // Twice the weight at most, so that a part that took little time on
    // light nodes does not make the next, on heavy ones, far too long.
    target = Math.min(2 * partWeight, partWeight * partMs / Math.max(took, 1));
    start = end;
    if (start < nodes.length) {
      await nextTask();
      if (!current()) return;
    }
  }
}

// At most this many nodes go into one call, whose arguments they are.
const NODES_PER_CALL = 1024;

function replaceContent(nodes, start, end) {
  contentEl.replaceChildren(...nodes.slice(start, Math.min(end, start + NODES_PER_CALL)));
  appendContent(nodes, start + NODES_PER_CALL, end);
}

function appendContent(nodes, start, end) {
  for (let from = start; from < end; from += NODES_PER_CALL) {
    contentEl.append(...nodes.slice(from, Math.min(end, from + NODES_PER_CALL)));
  }
}

// The timeline of the latest render, for measuring: a performance mark
// "render:" + step as each step ends; null clears them as a render starts.
function markStep(step) {
  if (step === null) {
    performance.clearMarks();
    performance.mark('render:start');
  } else {
    performance.mark('render:' + step);
  }
}

function nextTask() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// The slices of a long render step, ms long: over() tells when the current
// slice has run its time; next() goes back to the event loop, starts the next
// slice and answers whether the render is still current. With upTo, each
// slice is twice as long as the one before, up to upTo ms (a fifth of a
// second of work, with the layout that follows it, still keeps the window
// answering).
function timeSlices(ms, current, upTo = ms) {
  let start = performance.now();
  return {
    over: () => performance.now() - start > ms,
    next: async () => {
      await nextTask();
      ms = Math.min(ms * 2, upTo);
      start = performance.now();
      return current();
    },
  };
}
