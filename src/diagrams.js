'use strict';

// Diagrams: the fenced diagram blocks turned into the library's containers,
// the diagram library loaded only once a document has diagrams, and the
// drawing of the containers.
//
// The library draws a diagram inside its container: it adds a style sheet
// and a drawing to measure, then replaces them with the finished drawing.
// Every style sheet that comes or goes makes the engine restyle and lay out
// the whole document, which on a long document or one of many diagrams holds
// the window for seconds per diagram. So the library lives in a frame of its
// own, hidden beside the page, and draws each diagram in a copy of its
// container there, where those changes touch only the frame's small
// document; the finished drawings then move into the page, several at once,
// and the page goes back to its event loop between diagrams.

const DIAGRAM_WAIT_MS = 5000;
const DIAGRAM_WAIT_STEP_MS = 50;

// Drawings are moved into the page together, since each move makes the
// engine restyle the whole document once: after at least this much drawing
// time, and at least four times as long as the last move took, so that the
// moves cost a fifth of the drawing at most.
const DIAGRAM_MOVE_EVERY_MS = 250;
const DIAGRAM_MOVE_SHARE = 4;

// The frame lies outside the window and takes no input; it has the page's
// style sheet, so that a copy of a container lays out its text as the
// container would.
const DIAGRAM_FRAME_STYLE =
  'position: fixed; left: -20000px; top: 0; width: 100%; height: 100%; border: 0; ' +
  'visibility: hidden; pointer-events: none;';
const DIAGRAM_FRAME_PAGE =
  '<!DOCTYPE html><html lang="cs"><head><meta charset="UTF-8">' +
  '<link rel="stylesheet" href="styles.css"></head>' +
  '<body><div id="content"></div><script src="lib/mermaid.min.js"></script></body></html>';

let diagramFrame = null;
let diagramLibraryLoad = null;

// Replaces every fenced diagram block with the library's container holding
// its source as text, and starts loading the library when there is one.
function showDiagramSources() {
  let found = false;
  for (const code of contentEl.querySelectorAll('pre > code.language-mermaid')) {
    const diagram = document.createElement('div');
    diagram.className = 'mermaid';
    diagram.textContent = code.textContent;
    code.parentElement.replaceWith(diagram);
    found = true;
  }
  if (found) loadDiagramLibrary();
}

// Loads the library into its frame, once; the library's global stands in the
// page as soon as it is ready.
function loadDiagramLibrary() {
  if (diagramLibraryLoad === null) {
    diagramLibraryLoad = new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.setAttribute('aria-hidden', 'true');
      frame.tabIndex = -1;
      frame.style.cssText = DIAGRAM_FRAME_STYLE;
      frame.addEventListener('load', () => {
        const library = frame.contentWindow.mermaid;
        if (library) window.mermaid = library;
        resolve();
      }, { once: true });
      frame.srcdoc = DIAGRAM_FRAME_PAGE;
      document.body.append(frame);
      diagramFrame = frame;
    });
  }
  return diagramLibraryLoad;
}

function isMermaidLoaded() {
  return typeof window.mermaid === 'object' && window.mermaid !== null &&
    typeof window.mermaid.run === 'function';
}

// Draws every diagram container of the page not drawn before, in document
// order. Waits for the library up to five seconds; without it the sources
// stay as text. A diagram that fails does not stop the others; the first
// failure is logged at the end.
async function drawDiagrams(current) {
  if (!contentEl.querySelector('.mermaid')) return;
  loadDiagramLibrary();
  let waited = 0;
  while (!isMermaidLoaded() && waited < DIAGRAM_WAIT_MS) {
    await new Promise((resolve) => setTimeout(resolve, DIAGRAM_WAIT_STEP_MS));
    waited += DIAGRAM_WAIT_STEP_MS;
  }
  if (!current() || !isMermaidLoaded()) return;
  const stage = diagramFrame.contentDocument.createElement('div');
  try {
    mermaid.initialize({
      startOnLoad: false,
      theme: darkMode ? 'dark' : 'default',
      securityLevel: 'strict',
      htmlLabels: false,
      flowchart: { htmlLabels: false },
    });
    diagramFrame.contentDocument.getElementById('content').append(stage);
    const failure = await drawInFrame(stage, current);
    if (failure !== null) throw failure.error;
  } catch (error) {
    if (!current()) return;
    console.error('Mermaid render error:', error);
  } finally {
    stage.remove();
  }
}

// Draws the page's containers one at a time in copies on the stage, an
// element of the frame, and moves the finished drawings into the page.
// Answers the first failure as {error}, or null.
async function drawInFrame(stage, current) {
  const frameDocument = stage.ownerDocument;
  const frameContent = frameDocument.getElementById('content');
  // The copies lay out as their containers do: same theme class, same zoom.
  frameDocument.documentElement.className = document.documentElement.className;
  frameContent.style.zoom = contentEl.style.zoom;
  let failure = null;
  let finished = [];
  let drawingSinceMove = 0;
  let lastMove = 0;
  const moveFinished = () => {
    const start = performance.now();
    for (const [element, copy] of finished) {
      // As the library marked the copy before drawing it.
      element.setAttribute('data-processed', 'true');
      element.replaceChildren(...copy.childNodes);
    }
    finished = [];
    // Lays the page out now, to learn what the move cost.
    void contentEl.offsetHeight;
    lastMove = performance.now() - start;
    drawingSinceMove = 0;
  };
  for (const element of document.querySelectorAll('.mermaid')) {
    if (element.getAttribute('data-processed')) continue;
    const start = performance.now();
    const copy = frameDocument.importNode(element, false);
    copy.style.width = getComputedStyle(element).width;
    copy.innerHTML = element.innerHTML;
    stage.replaceChildren(copy);
    try {
      await mermaid.run({ nodes: [copy] });
    } catch (error) {
      if (failure === null) failure = { error };
    }
    stage.replaceChildren();
    if (!current()) return failure;
    finished.push([element, copy]);
    drawingSinceMove += performance.now() - start;
    if (drawingSinceMove >= Math.max(DIAGRAM_MOVE_EVERY_MS, DIAGRAM_MOVE_SHARE * lastMove)) {
      moveFinished();
    }
    await nextTask();
    if (!current()) return failure;
  }
  if (finished.length > 0) {
    moveFinished();
    // The move held the page's thread for the engine's restyle and layout of
    // the whole document; the window gets its turn before the render goes on
    // to the table of contents, so that the two do not add up to one hold.
    await nextTask();
  }
  return failure;
}
