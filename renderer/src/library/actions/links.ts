/** The address when it is an http(s) link, else null: engine data never opens anything else. */
export function safeExternalUrl(text: string | null | undefined): string | null {
  if (!text) return null;
  try {
    const url = new URL(text.trim());
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

export const DOI_RESOLVER = 'https://doi.org/';

/** The resolver page of a DOI, each path segment percent-encoded. */
export function doiUrl(doi: string): string {
  return DOI_RESOLVER + doi.trim().split('/').map(encodeURIComponent).join('/');
}
