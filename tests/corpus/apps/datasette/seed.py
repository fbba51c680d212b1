"""Writes the corpus's library database for Datasette: authors, books that
refer to them, and a full-text index over the books' titles."""
import sqlite3
import sys

db = sqlite3.connect(sys.argv[1])
db.executescript("""
create table authors (id integer primary key, name text);
create table books (id integer primary key, title text, author_id integer references authors(id),
                    year integer, genre text);
insert into authors values (1, 'George Eliot'), (2, 'Jane Austen'), (3, 'Emily Dickinson');
insert into books values
  (1, 'Middlemarch', 1, 1871, 'fiction'), (2, 'Silas Marner', 1, 1861, 'fiction'),
  (3, 'Emma', 2, 1815, 'fiction'), (4, 'Persuasion', 2, 1817, 'fiction'),
  (5, 'Poems', 3, 1890, 'poetry');
create virtual table books_fts using fts5(title, content="books", content_rowid="id");
insert into books_fts(rowid, title) select id, title from books;
""")
db.commit()
