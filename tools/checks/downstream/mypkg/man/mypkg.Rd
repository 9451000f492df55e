\name{mypkg}
\alias{mypkg}
\alias{checked_mean}
\alias{greeting}
\alias{apply_twice}
\alias{wait_for_interrupt}
\alias{draw_uniforms}
\alias{draw_in_blocks}
\alias{draws_made}
\alias{count_na}
\alias{vector_length}
\title{Routines with Arguments Behind a Call Guard}
\description{
Small routines, written in C++ on 'tarvelock's call guard, whose C++
exceptions reach R as error conditions named after their C++ class.
}
\usage{
checked_mean(x)
greeting(name)
apply_twice(f, x)
wait_for_interrupt(seconds)
draw_uniforms(n)
draw_in_blocks(n, size)
draws_made()
count_na(x)
vector_length(x)
}
\arguments{
\item{x}{a numeric vector; for \code{vector_length()}, any vector.}
\item{name}{a single string.}
\item{f}{a function of one argument.}
\item{seconds}{how long to wait, in seconds.}
\item{n}{how many uniforms to draw.}
\item{size}{for \code{draw_in_blocks()}, how many doubles each block holds.}
}
\value{
\code{checked_mean()}: the mean of \code{x}, a double of length 1; an error
of class \code{std::invalid_argument} when \code{x} is empty.
\code{greeting()}: \code{"hello, "} followed by \code{name}.
\code{apply_twice()}: \code{f(f(x))}.
\code{wait_for_interrupt()}: \code{"done"}, unless the user interrupts it.
\code{draw_uniforms()}: \code{n} uniforms from R's own stream, with a
warning when \code{n} is 0.
\code{draw_in_blocks()}: \code{n} uniforms from R's own stream, each
drawn into a fresh block of \code{size} doubles, polling for the user's
interrupt after each.
\code{draws_made()}: how many uniforms \code{draw_in_blocks()} has drawn
in this session, interrupted calls included, a double.
\code{count_na()}: the number of missing values in \code{x}, an integer.
\code{vector_length()}: the length of \code{x}, a double.
}
\examples{
checked_mean(c(1, 2, 3))
greeting("world")
apply_twice(function(v) v * 2, 1)
draw_uniforms(2)
draw_in_blocks(3, 1000)
draws_made()
count_na(c(1, NA, 3))
vector_length(1:3)
}
