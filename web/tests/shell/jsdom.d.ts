// The part of jsdom's API the shell-script tests use (the package ships no types of its own and
// @types/jsdom is not among the project's packages).
declare module 'jsdom' {
  export class VirtualConsole {
    on(event: 'jsdomError', listener: (error: Error) => void): this;
  }
  export class JSDOM {
    constructor(html: string, options: { url: string; runScripts: 'outside-only'; virtualConsole?: VirtualConsole });
    readonly window: Window & typeof globalThis;
  }
}
