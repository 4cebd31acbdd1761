from .models import iam_backends  # noqa: F401
