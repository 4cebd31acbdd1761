"""The moto server with its object writes and deletes taken one at a time.

moto decides a conditional write (If-None-Match: *, If-Match) by looking the key up and then
storing, with no lock between the two, so two clients racing for one create-only key can both
be told they created it. S3 decides such writes atomically, and the tests of who wins a race
depend on that; taking moto's writes one at a time restores it.

moto also ignores a copy's x-amz-copy-source-if-match, which S3 honours (412 when the source
no longer carries that ETag); the tests of copies that land late depend on it, so it is checked
here, inside the same one-at-a-time section as the copy itself."""
import sys
import threading
from urllib.parse import unquote, urlparse

try:
    from moto import server
    from moto.s3.exceptions import MissingKey, PreconditionFailed
    from moto.s3.responses import S3Response
except ModuleNotFoundError as missing:
    sys.exit(f"moto cannot start: the Python package {missing.name} is missing "
             "(bash scripts/setup.sh --tests installs what it needs)")

# Debian 12's python3-awscrt (which its awscli package brings) predates CRC64NVME, the checksum
# moto computes for each completed multipart upload whenever awscrt is importable: every
# multipart upload of a peer such as the AWS CLI then ended in a 500. Without awscrt moto computes
# another checksum there, which no client of that age asks for.
try:
    from awscrt import checksums as _crt_checksums
except ImportError:
    _crt_checksums = None
if _crt_checksums is not None and not hasattr(_crt_checksums, "crc64nvme"):
    import moto.s3.utils

    moto.s3.utils.HAS_CRT = False

_writes = threading.Lock()


def _one_at_a_time(handler):
    def run(self, *args, **kwargs):
        with _writes:
            return handler(self, *args, **kwargs)

    return run


def _source_as_read(copy):
    def run(self, *args, **kwargs):
        wanted = self.headers.get("x-amz-copy-source-if-match")
        if wanted is not None:
            source = self.headers.get("x-amz-copy-source")
            if isinstance(source, bytes):
                source = source.decode("utf-8")
            bucket, key = unquote(urlparse(source).path).lstrip("/").split("/", 1)
            found = self.backend.get_object(bucket, key)
            if found is None:
                raise MissingKey(key=key)
            if wanted.replace('"', "") != found.etag.replace('"', ""):
                raise PreconditionFailed("x-amz-copy-source-If-Match")
        return copy(self, *args, **kwargs)

    return run


S3Response.copy_object = _source_as_read(S3Response.copy_object)
for _name in ("put_object", "copy_object", "delete_object", "_key_response_post"):
    setattr(S3Response, _name, _one_at_a_time(getattr(S3Response, _name)))

if __name__ == "__main__":
    server.main(sys.argv[1:])
