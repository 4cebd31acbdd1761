/** Who the page belongs to; the version is fixed when the page is built. */
export const kProductName = "Varnholt";
export const kAppVersion: string = __APP_VERSION__;
