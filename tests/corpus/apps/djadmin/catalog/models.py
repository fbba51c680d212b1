from django.db import models


class Author(models.Model):
    name = models.CharField(max_length=100)

    def __str__(self):
        return self.name


class Book(models.Model):
    GENRES = [("fiction", "Fiction"), ("poetry", "Poetry"), ("history", "History")]
    title = models.CharField(max_length=200)
    author = models.ForeignKey(Author, on_delete=models.CASCADE)
    year = models.IntegerField()
    genre = models.CharField(max_length=20, choices=GENRES, default="fiction")
    available = models.BooleanField(default=True)

    def __str__(self):
        return self.title
