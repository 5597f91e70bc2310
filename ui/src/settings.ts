// The build's settings for the page (see vite.config.ts): where the sign-in goes, the product web
// site it returns to, the OAuth client id and the maker web site.
export interface Settings {
  /** host[:port] of the sign-in server */
  signInHost: string;
  /** host[:port] of the product web site that the sign-in returns to */
  webHost: string;
  /** the OAuth client identifier, a lowercase UUID */
  oauthClientId: string;
  /** the maker web site's address (https) */
  makerSite: string;
}

declare const __NUVO_SETTINGS__: Settings;

export const settings: Settings = __NUVO_SETTINGS__;
