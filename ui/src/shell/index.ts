// The one bridge between the page and the native side. Every call to the program goes through
// this module, so tests can replace it whole.
export {};
