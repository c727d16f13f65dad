import { describe, expect, it } from 'vitest';
import { streamRetryDelay } from './notificationsFeed';

describe('push stream retry', () => {
  it.each([
    // errors in a row -> ms before the stream is opened again
    [1, 3000],
    [2, 6000],
    [7, 192000],
    [8, 300000], // held to five minutes
    [1000, 300000],
    [0, 3000], // nonsense counts as the first error
    [Number.NaN, 3000],
  ])('after %s errors waits %s ms', (errors, delay) => {
    expect(streamRetryDelay(errors)).toBe(delay);
  });
});
