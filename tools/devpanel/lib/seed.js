'use strict';
// The demo world every fresh (or reset) panel starts from. The README lists
// the accounts; tests rely on their names, passwords and flags.

const DAY = 24 * 3600 * 1000;
const GiB = 1024 * 1024 * 1024;

const TIERS = {
  basic: { name: 'basic', label: '基础版', level: 1, max_devices: 1, speed_limit_mbps: 100 },
  premium: { name: 'premium', label: '高级版', level: 2, max_devices: 1, speed_limit_mbps: 0 },
};

const GROUPS = [
  { id: 1, name: '标准线路', tier: 'basic', max_online: 200 },
  { id: 2, name: '高级线路', tier: 'premium', max_online: 50 },
];

// role "PRIMARY" marks the node the client prefers when none is picked;
// node 3 is switched off so it must never be offered as a candidate.
const NODES = [
  { id: 1, name: '香港 01', role: 'PRIMARY', group_id: 1, enabled: true, active: true },
  { id: 2, name: '日本 01', role: 'BACKUP', group_id: 1, enabled: true, active: true },
  { id: 3, name: '新加坡 01', role: 'BACKUP', group_id: 1, enabled: false, active: false },
  { id: 4, name: '美国 01', role: 'PRIMARY', group_id: 2, enabled: true, active: true },
  { id: 5, name: '德国 01', role: 'BACKUP', group_id: 2, enabled: true, active: true },
];

function seedAccounts(now) {
  const base = {
    status: 'active',
    tier: 'basic',
    group_id: 1,
    must_change_password: false,
    warning_count: 0,
    expire_at: new Date(now + 180 * DAY).toISOString(),
    traffic: { upload_bytes: 0, download_bytes: 0, limit_bytes: 100 * GiB },
  };
  const list = [
    { username: 'demo', password: 'demo1234', email: 'demo@kelvora.test' },
    { username: 'vip', password: 'vip12345', email: 'vip@kelvora.test', tier: 'premium', group_id: 2,
      traffic: { upload_bytes: 0, download_bytes: 0, limit_bytes: 1024 * GiB } },
    { username: 'fresh', password: 'fresh1234', email: 'fresh@kelvora.test', must_change_password: true },
    { username: 'expired', password: 'expired123', email: 'expired@kelvora.test',
      expire_at: new Date(now - 3 * DAY).toISOString(), warning_count: 1 },
    { username: 'drained', password: 'drained123', email: 'drained@kelvora.test',
      traffic: { upload_bytes: 2 * GiB, download_bytes: 8 * GiB, limit_bytes: 10 * GiB } },
    { username: 'disabled', password: 'disabled123', email: 'disabled@kelvora.test', status: 'disabled' },
  ];
  return list.map((a) => ({ ...base, ...a, traffic: { ...base.traffic, ...(a.traffic || {}) } }));
}

const ANNOUNCEMENTS = [
  { id: 1, title: '欢迎使用 Kelvora节点VPN', content: '这是开发用参考面板，所有数据均为演示数据。', force_display: false },
];

const CONTACT = 'support@kelvora.test';

const PROMO = { title: '邀请好友，双方各得 7 天会员', url: 'https://kelvora.test/invite', code: 'KELVORA7' };

module.exports = { TIERS, GROUPS, NODES, ANNOUNCEMENTS, CONTACT, PROMO, seedAccounts, GiB };
