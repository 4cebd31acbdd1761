"""The moto server with its object writes and deletes taken one at a time.

moto decides a conditional write (If-None-Match: *, If-Match) by looking the key up and then
storing, with no lock between the two, so two clients racing for one create-only key can both
be told they created it. S3 decides such writes atomically, and the tests of who wins a race
depend on that; taking moto's writes one at a time restores it."""
import sys
import threading

try:
    from moto import server
    from moto.s3.responses import S3Response
except ModuleNotFoundError as missing:
    sys.exit(f"moto cannot start: the Python package {missing.name} is missing "
             "(bash scripts/setup.sh --tests installs what it needs)")

_writes = threading.Lock()


def _one_at_a_time(handler):
    def run(self, *args, **kwargs):
        with _writes:
            return handler(self, *args, **kwargs)

    return run


for _name in ("put_object", "delete_object", "_key_response_post"):
    setattr(S3Response, _name, _one_at_a_time(getattr(S3Response, _name)))

if __name__ == "__main__":
    server.main(sys.argv[1:])
