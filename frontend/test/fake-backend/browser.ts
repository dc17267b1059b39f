// Entry of the bundle that the browser tests put into the page before its own script:
// window.__fakeBackendConfig (optional) configures it, window.__fakeBackend controls it.
import { FakeBackend, type FakeBackendOptions } from './backend';

declare global {
  interface Window {
    __fakeBackendConfig?: FakeBackendOptions;
    __fakeBackend?: FakeBackend;
  }
}

window.__fakeBackend = new FakeBackend(window.__fakeBackendConfig ?? {}).install(window);
