// A private session bus with a recording desktop notification service on it (the test tool
// recording_notification_service of the native build): what the program shows is read back, and a
// click on a notification is made as the desktop would report it.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { programPath, waitFor } from './desktop.mjs';

export async function startNotificationService() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'kavro-e2e-bus-'));
  const address = `unix:path=${path.join(dir, 'bus')}`;
  const bus = spawn('dbus-daemon', ['--session', `--address=${address}`, '--nofork', '--nopidfile'], { stdio: 'ignore' });
  await waitFor(() => existsSync(path.join(dir, 'bus')) || bus.exitCode !== null, { what: 'the session bus' });
  if (bus.exitCode !== null) throw new Error('dbus-daemon did not start');

  const tool = path.resolve(path.dirname(programPath()), '../../framework/qt/recording_notification_service');
  const service = spawn(tool, [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, QT_QPA_PLATFORM: 'offscreen' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  let errors = '';
  service.stdout.on('data', (d) => (out += d));
  service.stderr.on('data', (d) => (errors += d));
  await waitFor(() => out.includes('READY') || service.exitCode !== null, { what: 'the notification service' });
  if (service.exitCode !== null) throw new Error(`the notification service did not start:\n${errors}`);

  return {
    address,
    // Every notification asked for so far: {id, app, title, body, actions}.
    shown: () =>
      out
        .split('\n')
        .filter((l) => l.startsWith('NOTIFY '))
        .map((l) => JSON.parse(l.slice(7))),
    click: (id) => service.stdin.write(`click ${id}\n`),
    stop: async () => {
      service.kill('SIGTERM');
      bus.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
