import { fieldValue, recordOrEmpty, recordsOf, textOf, textsOf } from '@/lib/records';

describe('reading values of untrusted shape', () => {
  it.each<[string, unknown, string | undefined, string]>([
    // value, textOf, fieldValue
    ['a text', 'PLC-1', 'PLC-1', 'PLC-1'],
    ['a text of spaces, kept untrimmed', ' ', ' ', ' '],
    ['an empty text', '', undefined, '—'],
    ['a number', 7, undefined, '—'],
    ['null', null, undefined, '—'],
    ['a list of texts', ['a'], undefined, '—'],
    ['nothing', undefined, undefined, '—'],
  ])('%s: as text %j, as a shown field %j', (_name, value, text, shown) => {
    expect(textOf(value)).toBe(text);
    expect(fieldValue(value)).toBe(shown);
  });

  it('keeps only the records of a list of any shape', () => {
    expect(recordsOf({ data: [] })).toEqual([]);
    expect(recordsOf(null)).toEqual([]);
    expect(recordsOf([{ uid: 'a' }, null, 3, 'x', [1], { name: 'b' }])).toEqual([{ uid: 'a' }, { name: 'b' }]);
  });

  it('keeps the texts of a list, empty ones too, and knows no list from an empty one', () => {
    expect(textsOf(['a', '', 3, null, ' b'])).toEqual(['a', '', ' b']);
    expect(textsOf([])).toEqual([]);
    expect(textsOf('a')).toBeUndefined();
  });

  it.each<[string, unknown]>([
    ['null', null],
    ['a list', [{ email: 'a@b.cn' }]],
    ['a text', 'a@b.cn'],
  ])('reads %s as a record without fields', (_name, value) => {
    expect(recordOrEmpty(value)).toEqual({});
  });
});
