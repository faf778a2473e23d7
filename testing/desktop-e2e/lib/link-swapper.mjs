// Another program of the user that swaps a folder for a link and back in a loop, in a process of
// its own: what a check of a path by its name before the use of it cannot see coming.
import { spawn } from 'node:child_process';

// Swaps `folder` (moved aside to `aside`) for a link to `target` and back until `ms` have passed;
// resolves with the number of swaps.
export function swapForLink(folder, aside, target, ms) {
  const swapper = spawn(
    process.execPath,
    [
      '-e',
      `const fs = require('fs');
       const [folder, aside, target, ms] = process.argv.slice(1);
       const end = Date.now() + Number(ms);
       let swaps = 0;
       while (Date.now() < end) {
         fs.renameSync(folder, aside);
         fs.symlinkSync(target, folder);
         fs.unlinkSync(folder);
         fs.renameSync(aside, folder);
         swaps++;
       }
       console.log(swaps);`,
      folder,
      aside,
      target,
      String(ms),
    ],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  let out = '';
  swapper.stdout.on('data', (d) => (out += d));
  return new Promise((resolve) => swapper.once('exit', () => resolve(Number(out.trim()))));
}
