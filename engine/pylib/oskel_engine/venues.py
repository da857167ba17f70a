"""The local venue catalogue the stand-in searches; names and subject fields only, no metrics."""


def _v(vid, name, kind, fields, issns=(), homepage=None, scope=None):
    return {"venue_id": vid, "name": name, "kind": kind, "fields": list(fields), "issns": list(issns),
            "homepage": homepage, "scope": scope, "deadline": None}


SEED_VENUES = [
    _v("nature", "Nature", "journal", ["Multidisciplinary"], ["0028-0836"], "https://www.nature.com/"),
    _v("science", "Science", "journal", ["Multidisciplinary"], ["0036-8075"], "https://www.science.org/"),
    _v("plos-one", "PLOS ONE", "journal", ["Multidisciplinary"], ["1932-6203"], "https://journals.plos.org/plosone/"),
    _v("pnas", "Proceedings of the National Academy of Sciences", "journal", ["Multidisciplinary"], ["0027-8424"]),
    _v("jmlr", "Journal of Machine Learning Research", "journal", ["Computer Science", "Machine Learning"], ["1532-4435"]),
    _v("tpami", "IEEE Transactions on Pattern Analysis and Machine Intelligence", "journal",
       ["Computer Science", "Computer Vision"], ["0162-8828"]),
    _v("neurips", "Conference on Neural Information Processing Systems", "conference",
       ["Computer Science", "Machine Learning"]),
    _v("icml", "International Conference on Machine Learning", "conference", ["Computer Science", "Machine Learning"]),
    _v("acl", "Annual Meeting of the Association for Computational Linguistics", "conference",
       ["Computer Science", "Natural Language Processing"]),
    _v("cvpr", "IEEE/CVF Conference on Computer Vision and Pattern Recognition", "conference",
       ["Computer Science", "Computer Vision"]),
    _v("cell", "Cell", "journal", ["Biology"], ["0092-8674"]),
    _v("lancet", "The Lancet", "journal", ["Medicine"], ["0140-6736"]),
    _v("phys-rev-lett", "Physical Review Letters", "journal", ["Physics"], ["0031-9007"]),
    _v("arxiv", "arXiv", "preprint server", ["Multidisciplinary"], homepage="https://arxiv.org/"),
]
