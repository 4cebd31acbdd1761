"""The moto server with the writes to one key taken one at a time, as S3 decides them.

moto decides a conditional write (If-None-Match: *, If-Match) by looking the key up and then
storing, with no lock between the two, so two clients racing for one create-only key can both
be told they created it. S3 decides such writes atomically, and the tests of who wins a race
depend on that. So every write holds the key it stores under, or deletes, for as long as moto
takes it; a write landing between another's look-up and its store (a plain one included) would
otherwise be lost while that other is told it won. Writes to different keys run side by side,
as on S3: holding them all behind one lock made a run of large uploads measure this lock.

moto also ignores a copy's x-amz-copy-source-if-match, which S3 honours (412 when the source
no longer carries that ETag); the tests of copies that land late depend on it, so it is checked
here, while the copy holds its source as well as its target: a delete of the source cannot slip
in between the check and the copy.

A part of a multipart upload stores nothing under its key until the upload is completed, so it
holds no key. Nor does a delete of many keys in one request, which no client of the tests sends."""
import contextlib
import sys
import threading
from urllib.parse import unquote, urlparse

try:
    from moto import server
    from moto.s3.exceptions import MissingKey, PreconditionFailed
    from moto.s3.responses import S3Response
except ModuleNotFoundError as missing:
    sys.exit(f"moto cannot start: the Python package {missing.name} is missing "
             "(bash scripts/setup.sh --moto installs what it needs)")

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


class _KeyLocks:
    """One lock per (bucket, key) while any write wants it; forgotten once none does."""

    def __init__(self):
        self._table = threading.Lock()
        self._locks = {}  # (bucket, key) -> [lock, writes holding or waiting for it]

    @contextlib.contextmanager
    def holding(self, *keys):
        # Taken in one order, so that two copies between the same two keys cannot deadlock.
        wanted = sorted(set(keys))
        with self._table:
            entries = [self._locks.setdefault(k, [threading.Lock(), 0]) for k in wanted]
            for entry in entries:
                entry[1] += 1
        taken = []
        try:
            for entry in entries:
                entry[0].acquire()
                taken.append(entry)
            yield
        finally:
            for entry in reversed(taken):
                entry[0].release()
            with self._table:
                for k, entry in zip(wanted, entries):
                    entry[1] -= 1
                    if entry[1] == 0:
                        del self._locks[k]


_keys = _KeyLocks()


def _copy_source(response):
    source = response.headers.get("x-amz-copy-source")
    if isinstance(source, bytes):
        source = source.decode("utf-8")
    bucket, key = unquote(urlparse(source).path).lstrip("/").split("/", 1)
    return bucket, key


def _holding_its_key(handler):
    def run(self, *args, **kwargs):
        with _keys.holding((self.bucket_name, self.parse_key_name())):
            return handler(self, *args, **kwargs)

    return run


def _holding_source_and_target(copy):
    def run(self, *args, **kwargs):
        source = _copy_source(self)
        with _keys.holding(source, (self.bucket_name, self.parse_key_name())):
            wanted = self.headers.get("x-amz-copy-source-if-match")
            if wanted is not None:
                found = self.backend.get_object(*source)
                if found is None:
                    raise MissingKey(key=source[1])
                if wanted.replace('"', "") != found.etag.replace('"', ""):
                    raise PreconditionFailed("x-amz-copy-source-If-Match")
            return copy(self, *args, **kwargs)

    return run


def _post_holding_its_key(post):
    # Completing a multipart upload stores under the key; the other key-level POSTs (starting an
    # upload, restoring, selecting) are quick enough to hold it as well.
    def run(self, request, body, bucket_name, query, key_name):
        with _keys.holding((bucket_name, key_name)):
            return post(self, request, body, bucket_name, query, key_name)

    return run


S3Response.put_object = _holding_its_key(S3Response.put_object)
S3Response.delete_object = _holding_its_key(S3Response.delete_object)
S3Response.copy_object = _holding_source_and_target(S3Response.copy_object)
S3Response._key_response_post = _post_holding_its_key(S3Response._key_response_post)

if __name__ == "__main__":
    server.main(sys.argv[1:])
