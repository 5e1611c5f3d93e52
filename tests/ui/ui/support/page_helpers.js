// Small waits shared by the browser tests; each waits for a visible outcome, never a fixed time.
'use strict';

// Every toast the page shows, in order, kept in the page (window.__toasts) from its first
// script on: a toast replaced within the same moment is still seen. Installed on every context.
function recordToasts() {
  window.__toasts = [];
  document.addEventListener('DOMContentLoaded', () => {
    const toast = document.getElementById('toast');
    if (!toast) return;
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) if (node.textContent) window.__toasts.push(node.textContent);
        if (record.type === 'characterData' && record.target.data) window.__toasts.push(record.target.data);
      }
    }).observe(toast, { childList: true, characterData: true, subtree: true });
  });
}

// Waits until `text` was shown as a toast, and forgets it and every toast before it,
// so waiting for the same text again waits for a new toast.
async function waitForToast(page, text) {
  await page.waitForFunction((expected) => {
    const seen = window.__toasts || [];
    const at = seen.indexOf(expected);
    if (at < 0) return false;
    seen.splice(0, at + 1);
    return true;
  }, text);
}

async function waitForDialog(page, title) {
  await page.waitForFunction((expected) =>
    !document.getElementById('dlgLayer').hidden && document.getElementById('dlgTitle').textContent === expected, title);
}

async function dialogOpen(page) {
  return page.evaluate(() => !document.getElementById('dlgLayer').hidden);
}

async function dialogButtons(page) {
  return page.$$eval('#dlgButtons button', (buttons) => buttons.map((b) => b.textContent));
}

async function calls(page, method) {
  return page.evaluate((m) => window.__fake.callsOf(m), method);
}

async function waitForCall(page, method, count = 1) {
  await page.waitForFunction(([m, n]) => window.__fake.callsOf(m).length >= n, [method, count]);
}

const mainShown = (page) => page.waitForSelector('#main:not([hidden])');
const loginShown = (page) => page.waitForSelector('#login:not([hidden])');

async function closeDialogWith(page, text) {
  await page.click('#dlgButtons button:has-text("' + text + '")');
  await page.waitForFunction(() => document.getElementById('dlgLayer').hidden);
}

// Opens the host's page in `context`, optionally at a fixed time, and waits for the bridge.
async function openPage(context, host, { now } = {}) {
  const page = await context.newPage();
  if (now) await page.clock.setFixedTime(now);
  await page.goto(host.url);
  await page.waitForSelector('html[data-bridge="ready"]');
  return page;
}

module.exports = {
  recordToasts, waitForToast, waitForDialog, dialogOpen, dialogButtons, calls, waitForCall, mainShown, loginShown, closeDialogWith, openPage,
};
