import { describe, expect, it } from 'vitest';
import { serverAddress } from './address';

describe('serverAddress', () => {
  it.each([
    ['?server=192.168.1.20:9001', 'http:', 'localhost:5173', '5173', 'ws://192.168.1.20:9001'],
    ['?server=ws://10.0.0.2:9100', 'http:', 'localhost:8080', '8080', 'ws://10.0.0.2:9100'],
    ['?server=wss://tracker.example:443', 'https:', 'host', '', 'wss://tracker.example:443'],
    ['?server=', 'http:', 'localhost:8080', '8080', 'ws://localhost:8080'],
    ['', 'http:', 'localhost:5173', '5173', 'ws://127.0.0.1:9001'],
    ['', 'http:', '192.168.1.5:8080', '8080', 'ws://192.168.1.5:8080'],
    ['', 'http:', 'korvane.localhost', '', 'ws://127.0.0.1:9001'],
    ['', 'korvane:', 'localhost', '', 'ws://127.0.0.1:9001'],
    ['', 'file:', '', '', 'ws://127.0.0.1:9001'],
  ])('search %j on %s//%s → %s', (search, protocol, host, port, expected) => {
    expect(serverAddress({ search, protocol, host, port })).toBe(expected);
  });
});
