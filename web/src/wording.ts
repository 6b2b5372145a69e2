// Every text the page shows, in the desktop's words. Codes travel; texts are chosen here.

export const W = {
  appTitle: 'Halvoren',
  tagline: '打洞优先的远程桌面',
  nickname: '昵称',
  email: '邮箱',
  password: '密码',
  busy: '请稍候…',
  registerAction: '注册',
  loginAction: '登录',
  toLogin: '已有账号？去登录',
  toRegister: '没有账号？注册',
  logout: '退出',
  remoteHeading: '远程控制',
  remoteHint: '输入对方识别码与验证码即可直连控制，优先打洞。',
  remoteCodeLabel: '对方识别码',
  codeHint: '123 456 789',
  remotePasswordLabel: '对方验证码',
  passwordHint: '验证码',
  rememberPassword: '记住验证码（仅保存在本浏览器）',
  connect: '立即连接',
  fillBoth: '请填写对方识别码和验证码',
  recents: '最近连接',
  remove: '删除',
  tabLimitReached: '最多同时控制 4 台设备',
  backHome: '返回主页（保持连接）',
  addConnection: '再连一台',
  closeTab: '断开这一路',
  // The viewer's status line.
  connecting: '连接中…',
  reaching: '正在连接…',
  negotiating: '协商中…',
  connected: '已连接',
  failed: '失败',
  rejected: '被拒绝',
  connectionFailed: '连接失败',
  ended: '已断开',
  networkLost: '网络中断',
  reconnecting: '正在重连…',
  linkFailedDetail: '网络或打洞失败，可重新连接',
  signallingLostDetail: '信令已断开，网络恢复后可重新连接',
  // The viewer's tools.
  viewOnlyOn: '当前：只看不控（点击恢复控制）',
  viewOnlyOff: '只看不控',
  privacyOn: '关闭对方隐私黑屏',
  privacyOff: '对方隐私黑屏',
  pickSource: '切换屏幕源',
  sourceSheetTitle: '选择对方屏幕',
  noSources: '对方未返回屏幕源，请确认已连接且被控端支持',
  enterFullScreen: '全屏',
  leaveFullScreen: '退出全屏',
  syncClipboard: '同步剪贴板（文本/图片）',
  clipboardPushed: '已同步剪贴板到对方（文本/图片/文件）',
  clipboardReceived: '已同步对方剪贴板（文本/图片）',
  clipboardDenied: '浏览器未允许读取剪贴板',
  sendFile: '发送文件',
  dropHint: '松开即可发送给对方',
  reconnect: '重新连接',
  disconnect: '断开',
  cancelTransfer: '取消传输',
  sending: '正在发送',
  receiving: '正在接收',
  fileSent: (name: string) => `已发送 ${name}`,
  fileReceived: (name: string) => `已收到 ${name}，点击保存`,
  fileFailed: (error: string) => `文件传输失败：${error}`,
  fileCancelled: '已取消文件传输',
  sourceSwitchFailed: '切换屏幕失败，请重试',
  sourceLine: (name: string) => `屏幕：${name}`,
  modeP2p: '直连 P2P',
  modeRelay: '中继 TURN',
  modeUnknown: '模式未知',
  unknownError: '未知错误',
};

const failReasons: Record<string, string> = {
  agent_offline: '被控离线',
  bad_device_password: '验证码错误',
  device_password_locked: '验证码错误次数过多，请稍后再试',
  ice_failed: '网络打洞失败',
  rejected: '对方已拒绝',
  hangup: '对方已挂断',
  rate_limited: '请求过于频繁，请稍后再试',
  device_busy: '设备正忙（若无人控制，请稍候再试，旧连接会自动释放）',
  ring_timeout: '对方未接听',
  connect_timeout: '建连超时',
  viewer_disconnected: '主控已断开',
  agent_disconnected: '被控已断开',
  agent_reconnected: '被控端已重新上线',
  superseded: '已有新的连接请求',
  user_disabled: '账号已被禁用',
  admin_kicked: '会话已被管理员结束',
  device_not_found: '未找到该识别码',
  session_not_found: '会话已结束',
  not_logged_in: '未登录',
  unauthorized: '登录已失效，请重新登录',
  invalid_credentials: '邮箱或密码错误',
  email_already_registered: '该邮箱已注册，请直接登录',
  invalid_email: '邮箱格式不正确',
  weak_password: '密码太短',
  invalid_request: '请求无效，请检查填写的内容',
  sha256_mismatch: '文件校验失败',
  cancelled: '已取消',
  disposed: '连接已关闭',
};

export function failReason(code: string): string {
  if (!code) return '连接失败';
  return failReasons[code] ?? code;
}

function ice(state: string): string {
  const s = state.toLowerCase();
  if (s.includes('disconnected')) return '连接已中断';
  if (s.includes('failed')) return '网络连接失败';
  if (s.includes('closed')) return '连接已关闭';
  if (s.includes('checking')) return '正在建立连接…';
  if (s.includes('completed') || s.includes('connected')) return '已连接';
  if (s.includes('new')) return '准备连接…';
  return '连接中…';
}

const statuses: Record<string, string> = {
  remote_track: '已收到画面',
  video_stalled: '画面卡住，正在恢复…',
};

export function statusLabel(code: string): string {
  if (code.startsWith('ice:')) return ice(code.slice(4));
  return statuses[code] ?? code;
}

export function modeLabel(mode: string): string {
  if (mode === 'p2p') return W.modeP2p;
  if (mode === 'relay') return W.modeRelay;
  return W.modeUnknown;
}

// A failure of a cloud call or of the page's own work, as the user reads it.
export function friendly(error: unknown): string {
  if (error && typeof error === 'object' && 'code' in error) {
    const e = error as { code: string; status?: number };
    if (e.code === 'network') return '无法连接服务器，请检查网络或 API 地址';
    if (e.code === 'timeout') return '连接超时，请检查网络后重试';
    if (e.code && e.code !== 'http') return failReason(e.code);
    if (e.status === 401) return '邮箱或密码错误';
    if (e.status === 409) return '请求冲突，请稍后重试';
    if (e.status === 429) return '请求过于频繁，请稍后再试';
    if (e.status) return `HTTP ${e.status} 服务器响应异常`;
  }
  if (error instanceof Error && error.message) return failReason(error.message);
  return W.unknownError;
}
