import { describe, expect, it } from 'vitest';
import { firstAuthorSurname } from './ReferencesPanel';

describe('references panel', () => {
  it.each([
    ['Ada Lovelace, Charles Babbage', 'Lovelace'],
    ['Plato', 'Plato'],
    ['', 'Unknown'],
    ['  ', 'Unknown'],
  ])('shows %j as %s', (authors, name) => {
    expect(firstAuthorSurname(authors)).toBe(name);
  });
});
