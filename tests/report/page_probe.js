// Measures copies of the report page laid out in iframes (each at its own
// width, some with the print rules in force) and writes what it finds into
// the document as JSON, for the browser test to read back from the dumped
// DOM. The page itself has no script; only the test's frame set does.
//
// Per frame: the page never scrolls sideways and no element runs past its
// edge (a figure may scroll inside its own box where the frame allows it);
// no two pieces of text overlap; no figure text sits on a plot area or a
// legend key, or outside its figure; figure text is at least 10 px high as
// rendered; numeric axis ticks fall on round values; every figure names its
// title and description.
(function () {
  'use strict';
  var MIN_TEXT_PX = 9.9;

  function describe(el) {
    var s = el.tagName.toLowerCase();
    if (el.id) s += '#' + el.id;
    var c = el.getAttribute('class');
    if (c) s += '.' + c.replace(/\s+/g, '.');
    var svg = el.closest('svg');
    if (svg && svg !== el) s += ' in ' + (svg.id || 'svg');
    return s;
  }

  function intersects(a, b, slack) {
    var w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
    var h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
    return w > slack && h > slack;
  }

  function scrolls(win, el) {
    var ox = win.getComputedStyle(el).overflowX;
    return ox === 'auto' || ox === 'scroll' || ox === 'hidden';
  }

  function nearestScroller(win, el) {
    for (var a = el.parentElement; a; a = a.parentElement) {
      if (scrolls(win, a)) return a;
    }
    return null;
  }

  // Values of round steps: 1, 2, 2.5 or 5 times a power of ten.
  function roundStep(step) {
    var e = Math.floor(Math.log10(step) + 1e-9);
    var m = step / Math.pow(10, e);
    return [1, 2, 2.5, 5, 10].some(function (r) { return Math.abs(m - r) < 1e-6; });
  }

  function checkTicks(svg, problems) {
    var labels = svg.querySelectorAll('text.ty');
    var groups = {};
    labels.forEach(function (t) {
      var key = t.getAttribute('x');
      (groups[key] = groups[key] || []).push(t.textContent);
    });
    Object.keys(groups).forEach(function (key) {
      var texts = groups[key];
      var values = texts.map(function (s) { return parseFloat(s.replace('%', '')); });
      if (values.some(isNaN)) {
        problems.push('tick that is not a number in ' + svg.id + ': ' + texts.join(' '));
        return;
      }
      var logs = values.every(function (v) {
        return v > 0 && Math.abs(Math.log10(v) - Math.round(Math.log10(v))) < 1e-9;
      });
      var series = logs ? values.map(function (v) { return -Math.round(Math.log10(v)); }) : values;
      series.sort(function (a, b) { return a - b; });
      if (series.length < 2) return;
      var step = series[1] - series[0];
      var ok = step > 0 && roundStep(step);
      for (var i = 0; ok && i < series.length; ++i) {
        var k = series[i] / step;
        if (Math.abs(k - Math.round(k)) > 1e-6) ok = false;
        if (i > 0 && Math.abs(series[i] - series[i - 1] - step) > step * 1e-6) ok = false;
      }
      if (!ok) problems.push('ticks not at round values in ' + svg.id + ': ' + texts.join(' '));
    });
  }

  function measure(frame) {
    var doc = frame.contentDocument;
    var win = frame.contentWindow;
    var mayScroll = frame.getAttribute('data-scroll') || '';
    var problems = [];
    var root = doc.documentElement;
    var vw = root.clientWidth;
    if (root.scrollWidth > vw + 1) {
      problems.push('the page scrolls sideways: ' + root.scrollWidth + ' > ' + vw);
    }

    // Every element inside the page's width, or inside a box of its own
    // that is; and only the boxes this frame allows scroll at all.
    var all = doc.body.getElementsByTagName('*');
    for (var i = 0; i < all.length; ++i) {
      var el = all[i];
      if (el.closest('svg') && el.tagName.toLowerCase() !== 'svg') continue;
      var r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (r.right > vw + 0.5 || r.left < -0.5) {
        var box = nearestScroller(win, el);
        if (!box || box.getBoundingClientRect().right > vw + 0.5) {
          problems.push('wider than the page: ' + describe(el) + ' ' + Math.round(r.left) + '..' +
                        Math.round(r.right) + ' of ' + vw);
        }
      }
      if (scrolls(win, el) && el.scrollWidth > el.clientWidth + 1) {
        var allowed = mayScroll === 'plot' && el.classList.contains('plot');
        if (!allowed) {
          problems.push('needs a sideways scroll: ' + describe(el) + ' ' + el.scrollWidth + ' > ' +
                        el.clientWidth);
        }
      }
    }

    // The text of the page, as laid out.
    var texts = [];
    var walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!/\S/.test(n.nodeValue)) continue;
      var parent = n.parentElement;
      if (parent.closest('svg')) continue;
      var range = doc.createRange();
      range.selectNodeContents(n);
      var rects = range.getClientRects();
      var size = parseFloat(win.getComputedStyle(parent).fontSize);
      if (rects.length > 0 && size < 10) {
        problems.push('small text ' + size + 'px: ' + n.nodeValue.trim().slice(0, 40));
      }
      for (var k = 0; k < rects.length; ++k) {
        if (rects[k].width > 0 && rects[k].height > 0) {
          texts.push({r: rects[k], what: '"' + n.nodeValue.trim().slice(0, 40) + '"', svg: null});
        }
      }
    }
    var svgTexts = 0;
    var svgs = doc.querySelectorAll('svg');
    svgs.forEach(function (svg) {
      var box = svg.getBoundingClientRect();
      if (svg.getAttribute('role') !== 'img') problems.push('figure without role img: ' + svg.id);
      var named = (svg.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean);
      if (named.length !== 2) problems.push('figure not labelled by a title and a description: ' + svg.id);
      named.forEach(function (id) {
        var target = doc.getElementById(id);
        if (!target || !/\S/.test(target.textContent)) {
          problems.push('figure label ' + id + ' missing or empty');
        }
      });
      var areas = [];
      svg.querySelectorAll('rect.frame, rect.key').forEach(function (a) {
        areas.push({r: a.getBoundingClientRect(), what: describe(a)});
      });
      svg.querySelectorAll('text').forEach(function (t) {
        ++svgTexts;
        var tr = t.getBoundingClientRect();
        var what = '"' + t.textContent + '" in ' + svg.id;
        var m = t.getScreenCTM();
        var px = parseFloat(win.getComputedStyle(t).fontSize) * Math.sqrt(m.a * m.a + m.b * m.b);
        if (px < MIN_TEXT_PX) problems.push('figure text ' + px.toFixed(1) + 'px high: ' + what);
        if (tr.left < box.left - 1 || tr.right > box.right + 1 || tr.top < box.top - 1 ||
            tr.bottom > box.bottom + 1) {
          problems.push('figure text outside its figure: ' + what);
        }
        areas.forEach(function (a) {
          if (intersects(tr, a.r, 0.5)) problems.push('figure text on ' + a.what + ': ' + what);
        });
        texts.push({r: tr, what: what, svg: svg});
      });
      checkTicks(svg, problems);
    });

    // No two pieces of text overlap: sorted by their tops, each compared
    // with those that start above its bottom.
    texts.sort(function (a, b) { return a.r.top - b.r.top; });
    for (var a = 0; a < texts.length; ++a) {
      for (var b = a + 1; b < texts.length && texts[b].r.top < texts[a].r.bottom; ++b) {
        if (intersects(texts[a].r, texts[b].r, 1)) {
          problems.push('text overlaps text: ' + texts[a].what + ' / ' + texts[b].what);
        }
      }
    }
    return {
      width: vw,
      texts: texts.length,
      svgTexts: svgTexts,
      frames: doc.querySelectorAll('svg rect.frame').length,
      ticks: doc.querySelectorAll('svg text.ty').length,
      problems: problems
    };
  }

  var result = {};
  document.querySelectorAll('iframe').forEach(function (frame) {
    try {
      result[frame.id] = measure(frame);
    } catch (e) {
      result[frame.id] = {error: String(e), problems: ['the probe failed: ' + e]};
    }
  });
  var out = document.createElement('pre');
  out.id = 'findings';
  out.textContent = JSON.stringify(result);
  document.body.appendChild(out);
})();
