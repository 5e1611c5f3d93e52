// Sign-in, registration, recovery, password changes and sign-out, against the scripted bridge.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { tempDir, startUihost, launchBrowser } = require('./support/harness');
const { openWithFake, signedIn } = require('./support/fake_bridge');
const { waitForToast, waitForDialog, dialogOpen, dialogButtons, calls, waitForCall } = require('./support/page_helpers');

let browser;
let host;
before(async () => {
  browser = await launchBrowser();
  host = await startUihost(tempDir('kv-ui-home-'));
});
after(async () => {
  await browser.close();
  await host.stop();
});

async function withPage(overrides, body) {
  const context = await browser.newContext();
  try {
    const page = await openWithFake(context, host, overrides);
    await page.waitForFunction(() => window.__fake.callsOf('appInfo').length === 1);
    await body(page);
  } finally {
    await context.close();
  }
}

const mainShown = (page) => page.waitForSelector('#main:not([hidden])');
const loginShown = (page) => page.waitForSelector('#login:not([hidden])');

test('sign-in sends the trimmed name and remember-me decides what a reload shows', async (t) => {
  for (const { remember, afterReload } of [
    { remember: true, afterReload: '#main:not([hidden])' },
    { remember: false, afterReload: '#login:not([hidden])' },
  ]) {
    await t.test('remember ' + remember, async () => {
      await withPage({}, async (page) => {
        await page.fill('#loginUser', '  alice  ');
        await page.fill('#loginPass', ' pw 1 ');
        await page.setChecked('#remember', remember);
        await page.click('#loginBtn');
        await mainShown(page);
        assert.deepEqual(await calls(page, 'login'), [{ username: 'alice', password: ' pw 1 ' }]);
        await waitForToast(page, '登录成功');
        assert.equal(await page.evaluate(() => localStorage.getItem('kv_remember')), remember ? '1' : '0');

        await page.reload();
        await page.waitForSelector(afterReload);
        assert.equal(await page.isChecked('#remember'), remember);
      });
    });
  }
});

test('sign-in refuses missing fields on the page', async () => {
  await withPage({}, async (page) => {
    for (const [user, password] of [['', 'pw'], ['alice', ''], ['   ', 'pw']]) {
      await page.fill('#loginUser', user);
      await page.fill('#loginPass', password);
      await page.press('#loginPass', 'Enter');
      await waitForToast(page, '请输入账号和密码');
    }
    assert.deepEqual(await calls(page, 'login'), []);
  });
});

test('a sign-in that ends another device says so; a refused one stays on the sign-in screen', async () => {
  await withPage({ login: [{ error: '账号或密码错误' }, { data: { username: 'alice', kicked_previous: true, must_change_password: false } }] }, async (page) => {
    await page.fill('#loginUser', 'alice');
    await page.fill('#loginPass', 'wrong');
    await page.click('#loginBtn');
    await waitForToast(page, '账号或密码错误');
    assert.equal(await page.isVisible('#login'), true);
    assert.equal(await page.textContent('#loginBtn'), '登录');
    assert.equal(await page.isEnabled('#loginBtn'), true);

    await page.click('#loginBtn');
    await mainShown(page);
    await waitForToast(page, '已顶掉其它设备上的登录');
  });
});

test('registration asks for a code and signs the new account in', async () => {
  await withPage({
    sendCode: { data: { message: '' } },
    register: { data: { username: '小明' } },
  }, async (page) => {
    await page.click('button[data-pane="paneRegister"]');
    await page.click('#regSendCode');
    await waitForToast(page, '请先填写邮箱');
    await page.fill('#regEmail', 'ming@example.com');
    await page.click('#regSendCode');
    await waitForToast(page, '验证码已发送');
    assert.deepEqual(await calls(page, 'sendCode'), [{ email: 'ming@example.com' }]);

    await page.click('#regBtn');
    await waitForToast(page, '请填写完整信息');
    await page.fill('#regCode', '123456');
    await page.fill('#regUser', '小明');
    await page.fill('#regPass', 'secret1');
    await page.click('#regBtn');
    await mainShown(page);
    await waitForToast(page, '注册成功');
    assert.deepEqual(await calls(page, 'register'), [{ email: 'ming@example.com', code: '123456', username: '小明', password: 'secret1' }]);
  });
});

test('recovery refuses mismatched passwords on the page and then resets', async () => {
  await withPage({
    resetCode: { data: { message: '验证码已发送到邮箱' } },
    resetPassword: { data: { username: 'alice' } },
  }, async (page) => {
    await page.click('button[data-pane="paneReset"]');
    await page.fill('#resetEmail', 'a@example.com');
    await page.click('#resetSendCode');
    await waitForToast(page, '验证码已发送到邮箱');
    assert.deepEqual(await calls(page, 'resetCode'), [{ email: 'a@example.com' }]);

    await page.fill('#resetCode', '654321');
    await page.fill('#resetPass', 'newpass1');
    await page.fill('#resetPass2', 'newpass2');
    await page.click('#resetBtn');
    await waitForToast(page, '两次输入的新密码不一致');
    assert.deepEqual(await calls(page, 'resetPassword'), []);

    await page.fill('#resetPass2', 'newpass1');
    await page.click('#resetBtn');
    await waitForDialog(page, '重置成功');
    assert.equal(await page.innerText('#dlgBody'), '你的账号是：alice\n\n请用新密码登录（之前登录过的设备会被下线）。');
    assert.deepEqual(await calls(page, 'resetPassword'), [{ email: 'a@example.com', code: '654321', new_password: 'newpass1' }]);
    await page.click('#dlgButtons button:has-text("去登录")');
    assert.equal(await page.isVisible('#paneLogin'), true);
    assert.equal(await page.inputValue('#loginUser'), 'alice');
  });
});

test('a forced password change is checked on the page and reloads to the sign-in screen', async () => {
  await withPage({
    login: { data: { username: 'alice', kicked_previous: false, must_change_password: true } },
    changePassword: { data: { message: '密码已修改，请重新登录' } },
  }, async (page) => {
    await page.fill('#loginUser', 'alice');
    await page.fill('#loginPass', 'initial');
    await page.click('#loginBtn');
    await waitForDialog(page, '请先修改登录密码');
    assert.deepEqual(await dialogButtons(page), ['确认修改']);

    await page.fill('#pwOld', 'initial');
    await page.fill('#pwNew', 'better1');
    await page.fill('#pwConfirm', 'better2');
    await page.press('#pwConfirm', 'Enter');
    await waitForToast(page, '两次输入的新密码不一致');
    assert.deepEqual(await calls(page, 'changePassword'), []);

    await page.fill('#pwConfirm', 'better1');
    const reloaded = page.waitForEvent('load');
    await page.click('#dlgButtons button');
    await waitForToast(page, '密码已修改，请重新登录');
    assert.equal(await dialogOpen(page), true);
    await reloaded;
    await loginShown(page);
  });
});

test('the voluntary password change sends even an empty form and keeps the dialog on failure', async () => {
  await withPage({
    appInfo: signedIn(),
    changePassword: [{ error: '原密码错误' }, { data: { message: '密码已修改，请重新登录' } }],
  }, async (page) => {
    await mainShown(page);
    await page.click('.nav[data-page="me"]');
    await page.click('#btnChangePass');
    await waitForDialog(page, '修改密码');
    assert.deepEqual(await dialogButtons(page), ['取消', '确认修改']);
    await page.click('#dlgButtons button:has-text("确认修改")');
    await waitForToast(page, '原密码错误');
    assert.deepEqual(await calls(page, 'changePassword'), [{ old_password: '', new_password: '', confirm_password: '' }]);
    assert.equal(await dialogOpen(page), true);

    const reloaded = page.waitForEvent('load');
    await page.click('#dlgButtons button:has-text("确认修改")');
    await waitForToast(page, '修改成功，请重新登录');
    assert.equal(await dialogOpen(page), false);
    await reloaded;
  });
});

test('sign-out stops the status poll and returns to the sign-in screen', async () => {
  await withPage({ appInfo: signedIn() }, async (page) => {
    await mainShown(page);
    await waitForCall(page, 'status');
    await page.click('.nav[data-page="me"]');
    await page.click('#btnLogout');
    await loginShown(page);
    await waitForToast(page, '已退出登录');
    const polled = (await calls(page, 'status')).length;
    await page.waitForTimeout(1500);
    assert.equal((await calls(page, 'status')).length, polled);
  });
});
