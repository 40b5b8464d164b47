/* Makes the Wine prefix it runs in trust a certificate authority: adds the
 * DER certificate named on the command line to the current user's root
 * store, which lives in the prefix's registry. Nothing outside the prefix
 * changes. Exits 0 once the certificate is in the store. */
#include <stdio.h>
#include <windows.h>

/* Needs the types windows.h declares. */
#include <wincrypt.h>

int main(int argc, char** argv) {
  static BYTE der[65536];
  FILE* in;
  size_t size;
  HCERTSTORE store;
  BOOL added;

  if (argc != 2) {
    fprintf(stderr, "usage: trust_root CERTIFICATE.der\n");
    return 2;
  }
  in = fopen(argv[1], "rb");
  if (!in) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  size = fread(der, 1, sizeof der, in);
  fclose(in);
  store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
  if (!store) {
    fprintf(stderr, "cannot open the root store: %lu\n", GetLastError());
    return 1;
  }
  added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, (DWORD)size,
                                           CERT_STORE_ADD_REPLACE_EXISTING, NULL);
  if (!added) fprintf(stderr, "cannot add %s: %lu\n", argv[1], GetLastError());
  CertCloseStore(store, 0);
  return added ? 0 : 1;
}
