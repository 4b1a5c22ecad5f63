'use strict';

// In-page search: the search bar, the marks around the matches and the
// stepping between them.

function openSearchBar() {
  searchOpen = true;
  searchBarEl.classList.remove('hidden');
  searchInputEl.focus();
  searchInputEl.select();
  if (searchInputEl.value) runSearch(searchInputEl.value);
}

function closeSearchBar() {
  searchOpen = false;
  searchBarEl.classList.add('hidden');
  clearHighlights();
  searchMatches = [];
  currentMatchIndex = -1;
  updateSearchCount();
}

function clearHighlights() {
  // Each parent is normalised once, after all its marks are gone: the same
  // tree as normalising after every mark, without going over a long
  // paragraph once per match.
  const parents = new Set();
  for (const mark of contentEl.querySelectorAll('mark.search-highlight')) {
    const parent = mark.parentNode;
    parent.replaceChild(document.createTextNode(mark.textContent), mark);
    parents.add(parent);
  }
  for (const parent of parents) parent.normalize();
}

function runSearch(query) {
  clearHighlights();
  searchMatches = [];
  currentMatchIndex = -1;
  if (query) {
    const needle = query.toLowerCase();
    const nodes = [];
    const walker = document.createTreeWalker(contentEl, NodeFilter.SHOW_TEXT, {
      acceptNode: (node) => (node.parentElement && node.parentElement.closest('svg')
        ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
    });
    while (walker.nextNode()) nodes.push(walker.currentNode);
    for (const node of nodes) {
      const text = node.nodeValue;
      const lower = text.toLowerCase();
      let at = lower.indexOf(needle);
      if (at < 0) continue;
      const pieces = document.createDocumentFragment();
      let last = 0;
      while (at >= 0) {
        if (at > last) pieces.appendChild(document.createTextNode(text.slice(last, at)));
        const mark = document.createElement('mark');
        mark.className = 'search-highlight';
        mark.textContent = text.slice(at, at + needle.length);
        pieces.appendChild(mark);
        last = at + needle.length;
        at = lower.indexOf(needle, last);
      }
      if (last < text.length) pieces.appendChild(document.createTextNode(text.slice(last)));
      node.parentNode.replaceChild(pieces, node);
    }
    searchMatches = Array.from(contentEl.querySelectorAll('mark.search-highlight'));
    if (searchMatches.length > 0) setCurrentMatch(0);
  }
  updateSearchCount();
}

function gotoMatch(delta) {
  if (!searchOpen) {
    openSearchBar();
    return;
  }
  if (searchMatches.length === 0) return;
  const n = searchMatches.length;
  setCurrentMatch((currentMatchIndex + delta + n) % n);
  updateSearchCount();
}

function setCurrentMatch(index) {
  if (currentMatchIndex >= 0 && currentMatchIndex < searchMatches.length) {
    searchMatches[currentMatchIndex].classList.remove('current');
  }
  currentMatchIndex = index;
  const match = searchMatches[index];
  match.classList.add('current');
  match.scrollIntoView({ block: 'center', behavior: 'smooth' });
}

function updateSearchCount() {
  if (searchMatches.length > 0) {
    searchCountEl.textContent = (currentMatchIndex + 1) + '/' + searchMatches.length;
  } else {
    searchCountEl.textContent = searchInputEl.value ? '0/0' : '';
  }
}
