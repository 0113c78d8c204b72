// The Feishu bot bridge as the maker simulation publishes it for the
// development host (/tray/sidecar-<version>.zip). It speaks the bridge's line
// protocol and plays a bot without any network: after the start line it
// "connects", then now and then reports a message a colleague sent in a
// group; the stop line (or the end of its input) ends it. Node.js built-ins only.
'use strict';

const SAMPLES = [
  ['张三', '@Claude 帮我总结一下今天站会的要点'],
  ['李四', '@Claude 这段 SQL 为什么这么慢？SELECT * FROM orders WHERE status = \'paid\''],
  ['王五', '@Claude 把这份需求拆成三个任务，各写一句验收标准'],
  ['Alice', '@Claude draft a short reply thanking the team for the release'],
];

let timers = [];
let sent = 0;

function emit(value) {
  process.stdout.write(JSON.stringify(value) + '\n');
}

function start(cmd) {
  emit({ event: 'ready', pid: process.pid });
  if (!cmd.app_id || !cmd.app_secret) {
    emit({ event: 'error', message: '缺少 app_id 或 app_secret', detail: { app_id: cmd.app_id || null } });
    return;
  }
  emit({ event: 'info', message: `连接飞书开放平台（模拟）… app_id=${cmd.app_id}` });
  process.stderr.write(`[sim-bridge] claude=${cmd.claude_path} base_url=${cmd.base_url} plugins=${(cmd.plugin_dirs || []).length}\n`);
  timers.push(setTimeout(() => {
    emit({ event: 'connected' });
    const period = Number(process.env.VELMORA_SIM_BOT_PERIOD_MS || 8000);
    timers.push(setInterval(() => {
      const [from, text] = SAMPLES[sent++ % SAMPLES.length];
      emit({ event: 'message', from, text });
      emit({ event: 'info', message: `已回复 ${from}（模拟）` });
    }, period));
  }, 800));
}

function stop() {
  for (const t of timers) { clearTimeout(t); clearInterval(t); }
  timers = [];
  emit({ event: 'info', message: '收到停止指令，断开连接' });
  process.stdout.write('', () => process.exit(0));
}

let pending = '';
process.stdin.on('data', (chunk) => {
  pending += chunk.toString('utf8');
  let nl;
  while ((nl = pending.indexOf('\n')) >= 0) {
    const line = pending.slice(0, nl);
    pending = pending.slice(nl + 1);
    let cmd;
    try {
      cmd = JSON.parse(line);
    } catch (e) {
      emit({ event: 'error', message: '无法解析的指令', detail: line });
      continue;
    }
    if (cmd.cmd === 'start') start(cmd);
    else if (cmd.cmd === 'stop') stop();
  }
});
process.stdin.on('end', stop);
