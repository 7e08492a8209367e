// Every test leaves no after-paint work behind. Preact runs a component's
// effects a frame after a render made outside act(); when that frame comes after
// the test file's environment is gone, it calls a cancelAnimationFrame that no
// longer exists and fails the run (seen on busy machines, where the file ends
// within the frame's 35 ms). Here every frame a test requests is tracked; one
// still pending once the test's own clean-up ran is awaited and reported.

import { afterEach } from 'vitest';

const pending = new Set<number>();
const LEFT_FRAME_WAIT_MS = 2000;

if (typeof globalThis.requestAnimationFrame === 'function') {
  const request = globalThis.requestAnimationFrame.bind(globalThis);
  const cancel = globalThis.cancelAnimationFrame.bind(globalThis);
  globalThis.requestAnimationFrame = (run: FrameRequestCallback): number => {
    const id = request((time) => {
      pending.delete(id);
      run(time);
    });
    pending.add(id);
    return id;
  };
  globalThis.cancelAnimationFrame = (id: number): void => {
    pending.delete(id);
    cancel(id);
  };
}

async function framesDone(): Promise<void> {
  const until = Date.now() + LEFT_FRAME_WAIT_MS;
  while (pending.size > 0 && Date.now() < until) await new Promise((done) => setTimeout(done, 5));
  // the frame hands the effects on to one more timer
  await new Promise((done) => setTimeout(done, 0));
}

afterEach(async () => {
  const left = pending.size;
  if (left === 0) return;
  await framesDone();
  throw new Error(`${left} after-paint frame(s) left pending: render and change rendered signals inside act(), and unmount what the test rendered`);
});
