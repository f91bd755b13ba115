// jsdom's bridge from a DOM object to its implementation, used to dispatch events as trusted.
declare module "jsdom/lib/jsdom/living/generated/utils.js" {
  export function implForWrapper(wrapper: unknown): unknown;
}
