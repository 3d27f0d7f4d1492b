// The two addresses of the update flow, fixed when the page is built (vite.config.ts takes them from
// the build's settings): the release server, whose manifest the browser check reads, and the maker's
// web site, whose download page the dialog opens.
declare const __KORVANE_RELEASE_SERVER__: string;
declare const __KORVANE_DOWNLOADS_SITE__: string;

const root = (address: string) => address.replace(/\/+$/, '');

export const RELEASE_MANIFEST_URL = `${root(__KORVANE_RELEASE_SERVER__)}/server/latest.json`;
export const DOWNLOADS_URL = `${root(__KORVANE_DOWNLOADS_SITE__)}/firmware`;
