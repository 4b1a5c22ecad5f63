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
  try {
    const text = await (asked !== null ? asked.text : callCommand('read_md_file', { path }));
    currentFile = path;
    currentMarkdown = text;
    const title = documentTitle(path);
    document.title = title;
    const titled = asked !== null ? asked.titled : appWindow.setWindowTitle(title);
    startConverterWorkersFor(text);
    compileGrammarsFor(text);
    await titled;
    await renderMarkdown(text);
  } catch (error) {
    showMessage('<h1>Soubor nelze načíst</h1><p>' + escapeHtml(String(error)) + '</p>');
  }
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
    // The long steps go back to the page's event loop now and then, so that
    // the window keeps painting and answering while a large document renders.
    let html = await convertMarkdown(source, current);
    if (!current()) return;
    // Idle converter workers would keep what they built for the text (far
    // more than the text) for the rest of the document's life; the next long
    // document starts new ones.
    stopWorkers('converterWorkers');
    markStep('converter');
    if (html.length >= HIGHLIGHT_WARM_UP_MIN && typeof hljs !== 'undefined') {
      startWorkers('highlightWorkers', 'highlight_worker.js', HIGHLIGHT_WORKER_COUNT);
    }
    html = numberHeadings(html);
    markStep('heading ids');
    // An empty text needs no cleaning: the sanitizer would answer an empty
    // comment for it, which would stay in the empty content area.
    const pieces = html ? await sanitizeHtml(html, current) : [];
    if (!current()) return;
    markStep('sanitizer');
    // The highlighter's work on the code's text starts now, in the
    // background; its results are applied at the highlighting step.
    const highlighting = typeof hljs !== 'undefined' ? prepareHighlighting(pieces) : null;
    await showPieces(pieces, current);
    if (!current()) return;
    markStep('DOM insertion');

    if (currentFile) {
      await embedRelativeImages(currentFile, current);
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

// Puts the pieces' nodes in place of the content, a slice at a time, so that
// the engine lays the document out while it is being inserted and the first
// screen shows early.
async function showPieces(pieces, current) {
  let first = true;
  // Every return to the event loop makes the engine lay out what changed:
  // the first slice is short, so that the first screen shows early, and the
  // others longer, so that it does so less often.
  const slices = timeSlices(50, current, 200);
  for (const piece of pieces) {
    if (first) {
      contentEl.replaceChildren(...piece.childNodes);
      first = false;
    } else {
      contentEl.append(...piece.childNodes);
    }
    if (slices.over() && !(await slices.next())) return;
  }
  if (first) contentEl.replaceChildren();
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
