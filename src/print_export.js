'use strict';

// Printing and PDF export of the shown document.

async function printPage() {
  try {
    await callCommand('print_page', {});
  } catch (error) {
    console.error('Tisk selhal:', error);
  }
}

async function exportPdf() {
  if (currentFile === null) return;
  if (isMac) {
    await callCommand('print_page', {});
    return;
  }
  const { folder, name } = splitPath(currentFile);
  const dot = name.lastIndexOf('.');
  const baseName = dot < 0 ? name : name.slice(0, dot);
  const path = await hostBridge.showSaveDialog({
    title: 'Export do PDF',
    defaultPath: folder + '/' + baseName + '.pdf',
    filters: [{ name: 'PDF soubory', extensions: ['pdf'] }],
  });
  if (!path) return;
  document.body.classList.add('exporting-pdf');
  try {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    try {
      await callCommand('export_pdf', { path });
      await hostBridge.showMessageDialog('PDF bylo úspěšně vyexportováno do:\n' + path, { title: 'Export do PDF' });
    } catch (error) {
      await hostBridge.showMessageDialog('Chyba při exportu do PDF:\n' + String(error), {
        title: 'Export do PDF',
        kind: 'error',
      });
    }
  } finally {
    document.body.classList.remove('exporting-pdf');
  }
}
