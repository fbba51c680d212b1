"""Creates the tables, the user admin / corpus-pass-1 and a few books."""
import django

django.setup()

from django.contrib.auth.models import User  # noqa: E402
from django.core.management import call_command  # noqa: E402

from catalog.models import Author, Book  # noqa: E402

call_command("migrate", run_syncdb=True, verbosity=0)
User.objects.create_superuser("admin", "admin@example.com", "corpus-pass-1")
eliot = Author.objects.create(name="George Eliot")
austen = Author.objects.create(name="Jane Austen")
Author.objects.create(name="Emily Dickinson")
Book.objects.create(title="Middlemarch", author=eliot, year=1871)
Book.objects.create(title="Silas Marner", author=eliot, year=1861)
Book.objects.create(title="Emma", author=austen, year=1815, available=False)
Book.objects.create(title="Persuasion", author=austen, year=1817)
