import { describe, expect, it, vi } from 'vitest';
import { createChannelLoader, type ProgressListener } from './loader';

function deferredLoads() {
  const loads: { progress: ProgressListener; resolve(v: string): void; reject(e: Error): void }[] = [];
  const load = vi.fn(
    (progress: ProgressListener) =>
      new Promise<string>((resolve, reject) => loads.push({ progress, resolve, reject })),
  );
  return { load, loads };
}

describe('createChannelLoader', () => {
  it('shares one pending load per channel and reports progress to every listener until it ends', async () => {
    const { load, loads } = deferredLoads();
    const loader = createChannelLoader(load);
    const first: number[] = [];
    const second: number[] = [];
    const a = loader.request('main', (p) => first.push(p));
    const b = loader.request('main', (p) => second.push(p));
    const pose = loader.request('pose');
    expect(load).toHaveBeenCalledTimes(2);
    loads[0]!.progress(0);
    loads[0]!.progress(40);
    loads[0]!.resolve('avatar');
    expect(await a).toBe('avatar');
    expect(await b).toBe('avatar');
    loads[0]!.progress(100); // listeners are dropped once loading ended
    expect(first).toEqual([0, 40]);
    expect(second).toEqual([0, 40]);
    expect(await loader.request('main')).toBe('avatar');
    expect(load).toHaveBeenCalledTimes(2);
    loads[1]!.resolve('pose avatar');
    expect(await pose).toBe('pose avatar');
  });

  it('forgets a failed load so the next request tries again', async () => {
    const { load, loads } = deferredLoads();
    const loader = createChannelLoader(load);
    const failed = loader.request('main');
    loads[0]!.reject(new Error('Not a VRM model'));
    await expect(failed).rejects.toThrow('Not a VRM model');
    const retry = loader.request('main');
    expect(load).toHaveBeenCalledTimes(2);
    loads[1]!.resolve('avatar');
    expect(await retry).toBe('avatar');
  });
});
