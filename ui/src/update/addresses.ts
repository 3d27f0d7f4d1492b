// The two addresses of the update flow, fixed when the page is built (vite.config.ts takes them from
// the build's settings): the release server, whose manifest the browser check reads, and the maker's
// download page.
declare const __KORVANE_RELEASE_SERVER__: string;
declare const __KORVANE_DOWNLOADS_PAGE__: string;

export const RELEASE_MANIFEST_URL = `${__KORVANE_RELEASE_SERVER__.replace(/\/+$/, '')}/server/latest.json`;
export const DOWNLOADS_URL = __KORVANE_DOWNLOADS_PAGE__;
