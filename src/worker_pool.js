'use strict';

// The pools of background workers that conversion and highlighting use, and
// the one way to ask a worker for work.

const workerPools = { converterWorkers: null, highlightWorkers: null };
let workerRequestId = 0;
// For each worker, what fails its unanswered requests.
const unanswered = new Map();
// Workers that failed while asked for nothing (their script did not load or
// run): they will never answer, so what is asked of them fails at once.
const brokenWorkers = new WeakSet();

// The pool of that name, started on first use with count workers; an idle
// pool started with fewer (before its work was known) gets the others. Empty
// where workers cannot start (the work is then done here). Each render asks
// a pool for work once, so a pool with requests still unanswered is busy for
// a render that a newer one has overtaken; it could stay busy for a long time
// (some texts take the converter hours), so it is stopped and a fresh one
// started.
function startWorkers(pool, script, count) {
  if (workersBusy(pool)) stopWorkers(pool);
  const started = workerPools[pool];
  if (started !== null && (started.length === 0 || started.length >= count)) return started;
  const workers = started !== null ? started : [];
  const had = workers.length;
  try {
    while (workers.length < count) {
      const worker = new Worker(script);
      worker.addEventListener('error', () => {
        if (!(unanswered.get(worker)?.size > 0)) brokenWorkers.add(worker);
      });
      workers.push(worker);
    }
  } catch (_) {
    for (const w of workers.splice(had)) w.terminate();
  }
  workerPools[pool] = workers;
  return workers;
}

// Whether the pool has requests still unanswered.
function workersBusy(pool) {
  return workerPools[pool] !== null && workerPools[pool].some((w) => unanswered.get(w)?.size > 0);
}

// Ends the pool's workers; their unanswered requests reject. The next use
// starts new ones.
function stopWorkers(pool) {
  const workers = workerPools[pool];
  workerPools[pool] = null;
  for (const worker of workers || []) endWorker(worker);
}

// Ends the pool's workers past the first count (a started pool); answers
// those kept.
function keepWorkers(pool, count) {
  const workers = workerPools[pool];
  if (workers.length <= count) return workers;
  for (const worker of workers.slice(count)) endWorker(worker);
  workerPools[pool] = workers.slice(0, count);
  return workerPools[pool];
}

function endWorker(worker) {
  worker.terminate();
  for (const fail of Array.from(unanswered.get(worker) || [])) fail(new Error('the worker was stopped'));
  unanswered.delete(worker);
}

// One request to a worker: its answer, or a rejection when it answers an
// error, fails or is stopped.
function askWorker(worker, message) {
  if (brokenWorkers.has(worker)) return Promise.reject(new Error('the worker failed'));
  const id = ++workerRequestId;
  return new Promise((resolve, reject) => {
    if (!unanswered.has(worker)) unanswered.set(worker, new Set());
    const fail = (error) => {
      finish();
      reject(error);
    };
    unanswered.get(worker).add(fail);
    const onMessage = (event) => {
      if (!event.data || event.data.id !== id) return;
      finish();
      if (event.data.error !== undefined) {
        reject(new Error(event.data.error));
      } else {
        resolve(event.data);
      }
    };
    const onError = (event) => {
      event.preventDefault();
      finish();
      reject(new Error(event.message));
    };
    const finish = () => {
      worker.removeEventListener('message', onMessage);
      worker.removeEventListener('error', onError);
      const pending = unanswered.get(worker);
      if (pending) pending.delete(fail);
    };
    worker.addEventListener('message', onMessage);
    worker.addEventListener('error', onError);
    worker.postMessage({ ...message, id });
  });
}
