// Small waits shared by the browser tests; each waits for a visible outcome, never a fixed time.
'use strict';

async function waitForToast(page, text) {
  await page.waitForFunction((expected) => document.getElementById('toast').textContent === expected, text);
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

module.exports = { waitForToast, waitForDialog, dialogOpen, dialogButtons, calls, waitForCall };
