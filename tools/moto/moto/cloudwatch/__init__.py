from .models import cloudwatch_backends  # noqa: F401
