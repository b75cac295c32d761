// The reader of the Windows test runtime's log, which the Windows suite's checks stand on: a
// wrong reading would pass or fail a check of the host for the wrong reason.
import { RuntimeLog } from '../../e2e/windows/runtime/stub-log';

const LOG = [
  '10 call CreateCoreWebView2EnvironmentWithOptions #1',
  '20 scenario first document loaded',
  '30 event ProcessFailed kind=1 handlers=1',
  '31 call ICoreWebView2.Reload',
  '32 event handled ProcessFailed hr=0x00000000',
  '40 call CreateCoreWebView2EnvironmentWithOptions #2',
  '50 note dialog title=Ovrin text=first line',
  'second line of the dialog',
  '60 call ICoreWebView2.PostWebMessageAsJson {"ovrinBridge":4,"ok":true,"value":" to=x"} to=http://ovrin.localhost/index.html',
  '61 call ICoreWebView2.PostWebMessageAsJson {"ovrinBridge":40,"ok":false} to=http://ovrin.localhost/sessions/',
  '70 note placement start dpi=120 work=0,0,1920,1040 monitor=0,0,1920,1080 window=150,0,1770,1040 client=1600x993',
  '',
].join('\n');

describe('the test runtime log', () => {
  const log = RuntimeLog.parse(LOG, 'fixture.log');

  it('reads one entry per line, a line without time and kind continuing the one before', () => {
    expect(log.entries.map((e) => e.kind)).toEqual(['call', 'scenario', 'event', 'call', 'event', 'call', 'note', 'call', 'call', 'note']);
    expect(log.first(['note', /^dialog /])?.text).toBe('dialog title=Ovrin text=first line\nsecond line of the dialog');
    expect(log.entries[2]).toMatchObject({ ms: 30, kind: 'event', text: 'ProcessFailed kind=1 handlers=1' });
  });

  it('looks for a kind and a text, or a text of any kind', () => {
    expect(log.has(['call', /^ICoreWebView2\.Reload/])).toBe(true);
    expect(log.has(['note', /^ICoreWebView2\.Reload/])).toBe(false);
    expect(log.has(/second line/)).toBe(true);
  });

  it('counts from the first entry of a mark on, and tells a missing mark from a count of none', () => {
    expect(log.countAfter(['event', /^ProcessFailed /], ['call', /^ICoreWebView2\.(Reload|Navigate )/])).toBe(1);
    expect(log.countAfter(['event', /^ProcessFailed /], ['call', /NavigateToString/])).toBe(0);
    expect(log.countAfter(['event', /^BrowserExited/], /./)).toBeNull();
  });

  it('finds steps only in order, each entry serving one step', () => {
    expect(log.inOrder([/EnvironmentWithOptions/, /EnvironmentWithOptions/]).missing).toBe(-1);
    expect(log.inOrder([/EnvironmentWithOptions/, /EnvironmentWithOptions/, /EnvironmentWithOptions/]).missing).toBe(2);
    expect(log.inOrder([/#2/, /first document loaded/])).toMatchObject({ missing: 1, found: [{ ms: 40 }] });
  });

  it("tells what happened inside an event's handlers", () => {
    expect(log.insideHandler(log.first(/ICoreWebView2\.Reload/)!, 'ProcessFailed')).toBe(true);
    expect(log.insideHandler(log.first(/#2/)!, 'ProcessFailed')).toBe(false);
  });

  it('reads the bridge answers by their id, ok and the document they went to', () => {
    expect(log.answers(4)).toMatchObject([{ id: 4, ok: true, to: 'http://ovrin.localhost/index.html' }]);
    expect(log.answers(40)).toMatchObject([{ id: 40, ok: false, to: 'http://ovrin.localhost/sessions/' }]);
    expect(log.answers(3)).toEqual([]);
    const broken = RuntimeLog.parse('1 call ICoreWebView2.PostWebMessageAsJson {"ovrinBridge":1, to=x\n', 'broken.log');
    expect(() => broken.answers()).toThrow(/no JSON/);
  });

  it('reads a placement note into rectangles and a size', () => {
    expect(log.placement('start')).toMatchObject({
      dpi: 120,
      work: { left: 0, top: 0, right: 1920, bottom: 1040 },
      window: { left: 150, top: 0, right: 1770, bottom: 1040 },
      client: { width: 1600, height: 993 },
    });
    expect(log.placement('shrunk')).toBeUndefined();
  });
});
