from .models import s3_backends  # noqa: F401
