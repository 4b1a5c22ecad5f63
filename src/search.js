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
      const positions = lowerCasePositions(text, lower);
      const pieces = document.createDocumentFragment();
      let last = 0;
      while (at >= 0) {
        const start = positions ? positions.inText[at] : at;
        const end = positions ? positions.endInText(at + needle.length) : at + needle.length;
        if (start > last) pieces.appendChild(document.createTextNode(text.slice(last, start)));
        const mark = document.createElement('mark');
        mark.className = 'search-highlight';
        mark.textContent = text.slice(start, end);
        pieces.appendChild(mark);
        last = end;
        at = lower.indexOf(needle, positions ? positions.inLower[end] : end);
      }
      if (last < text.length) pieces.appendChild(document.createTextNode(text.slice(last)));
      node.parentNode.replaceChild(pieces, node);
    }
    searchMatches = Array.from(contentEl.querySelectorAll('mark.search-highlight'));
    if (searchMatches.length > 0) setCurrentMatch(0);
  }
  updateSearchCount();
}

// The matches are found in the lower-cased copy of a text, and a few
// characters lower-case to more than one (İ to i and a combining dot above),
// so that positions in the copy run ahead of those in the text after them.
// For such a text: inText, for each position of the copy, where the
// character it comes from starts in the text; inLower, for each position in
// the text where a character starts, where its lower case starts in the
// copy; endInText, where a match ending at a position of the copy ends in
// the text (after the whole character, when it ends inside one). null when
// the copy is as long as the text: as no character lower-cases shorter, none
// has changed its length, and the positions are the same.
function lowerCasePositions(text, lower) {
  if (lower.length === text.length) return null;
  const inText = new Array(lower.length + 1);
  const inLower = new Array(text.length + 1);
  let at = 0;
  for (let i = 0; i < text.length;) {
    const width = text.codePointAt(i) > 0xffff ? 2 : 1;
    // Lower-casing one character alone gives as many code units as it does
    // within the text (the one rule that looks at the neighbours, for the
    // final sigma, swaps one letter for another).
    const length = text.slice(i, i + width).toLowerCase().length;
    inLower[i] = at;
    for (let k = 0; k < length; k++) inText[at + k] = i;
    at += length;
    i += width;
  }
  inText[at] = text.length;
  inLower[text.length] = at;
  return {
    inText,
    inLower,
    endInText: (end) => {
      const from = inText[end - 1];
      return from + (text.codePointAt(from) > 0xffff ? 2 : 1);
    },
  };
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
