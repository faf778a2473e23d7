// The tests' development service is their own: a service that already listens on its port (a
// developer's scripts/run.sh) is neither reset nor used, and the tests stop at once saying why.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { SERVICE_PORT, startDevService } from '../lib/dev-service.mjs';

test("a service already on the port is left alone and the start says why", async () => {
  const requests = [];
  const other = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    res.end('{}');
  });
  await new Promise((resolve, reject) => other.once('error', reject).listen(SERVICE_PORT, '127.0.0.1', resolve));
  try {
    await assert.rejects(startDevService(), /port 8790 is taken .*leave another one alone/);
    assert.deepEqual(requests, [], 'nothing was asked of it, no reset above all');
  } finally {
    await new Promise((resolve) => other.close(resolve));
  }
});
