// Runs s3rver on 127.0.0.1 for the awsutil tests.
//   node server.js <directory> <bucket>...
// Prints the listening port on one line, then serves until SIGTERM or until its standard
// input closes (so it never outlives the test that started it).
'use strict';
const S3rver = require('s3rver');

const [directory, ...buckets] = process.argv.slice(2);
const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  configureBuckets: buckets.map(name => ({ name })),
});

let stopping = false;
function stop() {
  if (stopping) return;
  stopping = true;
  server.close().finally(() => process.exit(0));
}

server.run().then(
  ({ port }) => {
    process.stdout.write(`${port}\n`);
    process.stdin.on('end', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  },
  err => {
    process.stderr.write(`s3rver: ${err.message}\n`);
    process.exit(1);
  },
);
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
