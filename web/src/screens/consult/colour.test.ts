import { describe, expect, it } from 'vitest';
import { consult_colour } from './colour';

describe('consultation border colour', () => {
  it.each([
    ['', '', '#0e8a7e'], // key "x"
    ['1', '', '#e0612f'],
    ['12', '', '#c0392b'],
    ['', '홍길동', '#6d5acb'], // name only
    ['01012345678', '홍길동', '#e0612f'], // the number wins over the name
    ['010-1234-5678', '', '#e0612f'], // the sum wraps past 2^32
    ['', '𠀀', '#2874a6'], // outside the basic plane: its first unit only
    ['', '𠀀1', '#a06a1c'],
  ])('phone %j name %j -> %s', (phone, name, want) => expect(consult_colour(phone, name)).toBe(want));
});
