'use strict';

// The table-of-contents panel: its list of the document's headings, its
// visibility and width, and the handle that resizes it.

function buildToc() {
  tocListEl.replaceChildren();
  for (const heading of contentEl.querySelectorAll(':scope > h1, :scope > h2, :scope > h3, :scope > h4, :scope > h5, :scope > h6')) {
    const item = document.createElement('li');
    const text = heading.textContent;
    item.textContent = text;
    item.title = text;
    item.dataset.level = heading.tagName.slice(1);
    item.addEventListener('click', () => {
      const id = heading.id;
      const target = id ? document.getElementById(id) : null;
      if (!target) return;
      const raw = getComputedStyle(document.documentElement).getPropertyValue('--toolbar-h');
      const toolbarHeight = parseFloat(raw) || 42;
      const top = target.getBoundingClientRect().top + window.scrollY - toolbarHeight - 8;
      window.scrollTo({ top, behavior: 'smooth' });
    });
    tocListEl.appendChild(item);
  }
}

function applyToc() {
  tocPanelEl.classList.toggle('hidden', !tocVisible);
  tocPanelEl.style.width = tocWidth + 'px';
  tocResizerEl.style.left = (tocWidth - 2) + 'px';
  if (tocVisible) {
    document.body.style.paddingLeft = tocWidth + 'px';
  } else {
    document.body.style.removeProperty('padding-left');
  }
}

function initTocResizer() {
  tocResizerEl.addEventListener('mousedown', (event) => {
    event.preventDefault();
    const onMove = (moveEvent) => {
      tocWidth = Math.min(500, Math.max(120, moveEvent.clientX));
      applyToc();
    };
    const onUp = () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      saveSetting('tocWidth', tocWidth);
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
  });
}
