// Sign-in, registration, recovery, password changes and sign-out: the real client against
// the reference panel, checked on the page and in what the panel received.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, withContext, screenshot } = require('./support/harness');
const { startRig, startClient } = require('./support/rig');
const { waitForToast, waitForDialog, dialogButtons, mainShown, loginShown, closeDialogWith, openPage } = require('./support/page_helpers');

const browser = useBrowser();

// A rig without a node (nothing here connects) and a page on its client.
async function withSignInPage(body) {
  const rig = await startRig({ node: false });
  try {
    await withContext(browser, async (context) => body(await openPage(context, rig.client), rig));
  } finally {
    await rig.stop();
  }
}

async function recorded(rig, path) {
  return (await rig.panel.control('GET', '/requests?path=' + encodeURIComponent(path))).requests;
}

async function signIn(page, user, password) {
  await page.fill('#loginUser', user);
  await page.fill('#loginPass', password);
  await page.click('#loginBtn');
}

test('sign-in sends the trimmed name and remember-me decides what a reload shows', async (t) => {
  for (const { remember, afterReload } of [
    { remember: true, afterReload: '#main:not([hidden])' },
    { remember: false, afterReload: '#login:not([hidden])' },
  ]) {
    await t.test('remember ' + remember, async () => {
      await withSignInPage(async (page, rig) => {
        if (remember) await screenshot(page, 'sign-in');
        await page.setChecked('#remember', remember);
        await signIn(page, '  demo  ', 'demo1234');
        await mainShown(page);
        await waitForToast(page, '登录成功');
        const logins = await recorded(rig, '/auth/login');
        assert.equal(logins.length, 1);
        assert.equal(logins[0].body.username, 'demo');
        assert.equal(logins[0].status, 200);
        await page.waitForFunction(() => document.getElementById('sideUser').textContent === 'demo');

        await page.reload();
        await page.waitForSelector(afterReload);
        assert.equal(await page.isChecked('#remember'), remember);
        // Either way the client still holds the sign-in; only the page chose not to use it.
        assert.equal((await rig.client.call('appInfo')).body.data.logged_in, true);
      });
    });
  }
});

test('a refused sign-in stays on the sign-in screen with the service\'s message', async () => {
  await withSignInPage(async (page, rig) => {
    await signIn(page, 'demo', 'wrong-password');
    await page.waitForFunction(() => document.getElementById('loginBtn').textContent === '登录' && !document.getElementById('loginBtn').disabled);
    const refused = await recorded(rig, '/auth/login');
    assert.equal(refused.length, 1);
    assert.equal(refused[0].status, 401);
    await waitForToast(page, '用户名或密码错误');  // the panel's own text, shown as it came
    assert.equal(await page.isVisible('#login'), true);
    assert.equal(await page.isVisible('#main'), false);
  });
});

test('sign-in refuses missing fields on the page without asking the service', async () => {
  await withSignInPage(async (page, rig) => {
    for (const [user, password] of [['', 'demo1234'], ['demo', ''], ['   ', 'demo1234']]) {
      await page.fill('#loginUser', user);
      await page.fill('#loginPass', password);
      await page.press('#loginPass', 'Enter');
      await waitForToast(page, '请输入账号和密码');
    }
    assert.deepEqual(await recorded(rig, '/auth/login'), []);
  });
});

test('signing in while another device holds the account says it was ended there', async () => {
  await withSignInPage(async (page, rig) => {
    const other = await startClient(rig.panel);
    try {
      assert.equal((await other.call('login', { username: 'demo', password: 'demo1234' })).body.ok, true);
      await signIn(page, 'demo', 'demo1234');
      await mainShown(page);
      await waitForToast(page, '已顶掉其它设备上的登录');
    } finally {
      await other.stop();
    }
  });
});

test('registration with the code the panel mailed signs the new account in', async () => {
  await withSignInPage(async (page, rig) => {
    const email = 'newbie@kelvora.test';
    await page.click('button[data-pane="paneRegister"]');
    await page.fill('#regEmail', email);
    await page.click('#regSendCode');
    await page.waitForFunction(() => document.getElementById('regSendCode').textContent === '获取验证码');
    const code = await rig.panel.codeFor(email);
    assert.match(code, /^\d{6}$/);

    await page.fill('#regCode', code);
    await page.fill('#regUser', 'newbie_1');
    await page.fill('#regPass', 'newpass123');
    await page.click('#regBtn');
    await mainShown(page);
    await waitForToast(page, '注册成功');
    await page.waitForFunction(() => document.getElementById('sideUser').textContent === 'newbie_1');
    const account = await rig.panel.control('GET', '/accounts?username=newbie_1');
    assert.equal(account.email, email);
  });
});

test('recovery refuses mismatched passwords on the page, then resets with the mailed code', async () => {
  await withSignInPage(async (page, rig) => {
    const email = 'demo@kelvora.test';
    await page.click('button[data-pane="paneReset"]');
    await page.fill('#resetEmail', email);
    await page.click('#resetSendCode');
    await page.waitForFunction(() => document.getElementById('resetSendCode').textContent === '获取验证码');
    const code = await rig.panel.codeFor(email);

    await page.fill('#resetCode', code);
    await page.fill('#resetPass', 'another123');
    await page.fill('#resetPass2', 'another124');
    await page.click('#resetBtn');
    await waitForToast(page, '两次输入的新密码不一致');
    assert.deepEqual(await recorded(rig, '/auth/reset-password'), []);

    await page.fill('#resetPass2', 'another123');
    await page.click('#resetBtn');
    await waitForDialog(page, '重置成功');
    assert.equal(await page.innerText('#dlgBody'), '你的账号是：demo\n\n请用新密码登录（之前登录过的设备会被下线）。');
    await closeDialogWith(page, '去登录');
    assert.equal(await page.isVisible('#paneLogin'), true);
    assert.equal(await page.inputValue('#loginUser'), 'demo');

    await page.fill('#loginPass', 'another123');
    await page.click('#loginBtn');
    await mainShown(page);
  });
});

test('a forced password change is checked on the page, then the new password signs in', async () => {
  await withSignInPage(async (page, rig) => {
    await signIn(page, 'fresh', 'fresh1234');
    await waitForDialog(page, '请先修改登录密码');
    assert.deepEqual(await dialogButtons(page), ['确认修改']);

    await page.fill('#pwOld', 'fresh1234');
    await page.fill('#pwNew', 'fresh5678');
    await page.fill('#pwConfirm', 'fresh5679');
    await page.press('#pwConfirm', 'Enter');
    await waitForToast(page, '两次输入的新密码不一致');
    assert.deepEqual(await recorded(rig, '/auth/change-password'), []);

    await page.fill('#pwConfirm', 'fresh5678');
    const reloaded = page.waitForEvent('load');
    await page.click('#dlgButtons button');
    await waitForToast(page, '密码已修改，请重新登录');
    await reloaded;
    await loginShown(page);
    assert.equal((await rig.client.call('appInfo')).body.data.logged_in, false);

    await signIn(page, 'fresh', 'fresh5678');
    await mainShown(page);
    await waitForToast(page, '登录成功');
    assert.equal(await page.isVisible('#dlgLayer'), false);
  });
});

test('sign-out tells the service, stops the status poll and returns to the sign-in screen', async () => {
  await withSignInPage(async (page, rig) => {
    await signIn(page, 'demo', 'demo1234');
    await mainShown(page);
    await page.click('.nav[data-page="me"]');
    await page.waitForFunction(() => document.getElementById('meName').textContent === 'demo');
    await page.click('#btnLogout');
    await loginShown(page);
    await waitForToast(page, '已退出登录');
    await page.waitForFunction(async () => {
      const reply = JSON.parse(await window.nativeCall('appInfo', '{}'));
      return reply.data.logged_in === false;
    });
    assert.equal((await recorded(rig, '/auth/logout')).length, 1);

    const before = (await recorded(rig, '/me')).length;
    await page.waitForTimeout(1500);  // two poll periods: nothing may reach the service
    assert.equal((await recorded(rig, '/me')).length, before);
  });
});

test('the voluntary password change sends even an empty form and keeps the dialog on failure', async () => {
  await withSignInPage(async (page, rig) => {
    await signIn(page, 'demo', 'demo1234');
    await mainShown(page);
    await page.click('.nav[data-page="me"]');
    await page.click('#btnChangePass');
    await waitForDialog(page, '修改密码');
    assert.deepEqual(await dialogButtons(page), ['取消', '确认修改']);
    await page.click('#dlgButtons button:has-text("确认修改")');
    await waitForToast(page, '请求参数错误：old_password');  // the panel's own text, shown as it came
    const sent = await recorded(rig, '/auth/change-password');
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].body, { old_password: '', new_password: '', confirm_password: '' });
    assert.equal(await page.isVisible('#dlgLayer'), true);

    await page.fill('#pwOld', 'demo1234');
    await page.fill('#pwNew', 'demo5678');
    await page.fill('#pwConfirm', 'demo5678');
    const reloaded = page.waitForEvent('load');
    await page.click('#dlgButtons button:has-text("确认修改")');
    await waitForToast(page, '修改成功，请重新登录');
    assert.equal(await page.isVisible('#dlgLayer'), false);
    await reloaded;
    await loginShown(page);
    await signIn(page, 'demo', 'demo5678');
    await mainShown(page);
  });
});
